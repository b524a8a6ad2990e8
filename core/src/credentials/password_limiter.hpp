// PasswordCheckLimiter: the one gate every check of the unattended password passes (the page's
// verify_static_password for an offer and a viewer's lock-screen login input), so that it cannot be
// guessed fast, while nobody who knows the host's ID can keep the owner out by guessing.
// - A check comes from a sender: the viewer ID the signaling server names (one ID for checks without
//   one). An empty candidate is answered false at once and counts for nothing: it can never match.
// - In total, checks look at the stored password at most once per `spacing` (1 s), whoever sends them;
//   a check that matched gives its turn back at once.
// - A sender's failures in a row keep that sender alone waiting: after each of its first
//   `free_failures` (5) the base delay (1 s), then twice the previous one, at most `max` (60 s). A
//   success starts its count again. A failed check answers at once; the sender's next one waits.
// - The turn goes to the waiting check whose sender has the fewest failures in a row, the earliest
//   first among equals: strangers who have failed before never stand in front of the owner, whose
//   right password waits at most one turn behind them.
// - At most `max_waiting_per_sender` (2) checks of one sender and `max_waiting` (32) in all wait; past
//   that the check of the sender with the most failures (the latest among equals) is refused, without
//   looking at its password. A refusal is the same false as a wrong password.
// - Senders are remembered while they have failures, at most `max_senders` of them (the least recently
//   seen is forgotten first).
// The stored password is read from the credential store on the blocking pool with nothing of the
// limiter held, so a store that is slow to answer holds up only its own check. It matches when the
// stored text is not empty and has exactly the candidate's bytes (compared in constant time). A store
// that cannot be read is no failure of the sender. Neither password is ever logged.
#pragma once

#include "engine/runtime.hpp"
#include "platform/credential_store.hpp"

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ovra {

class PasswordCheckLimiter {
public:
    struct Timing {
        std::chrono::milliseconds base{1000};
        int free_failures = 5;
        std::chrono::milliseconds max{60000};
        std::chrono::milliseconds spacing{1000};
        int max_waiting = 32;
        int max_waiting_per_sender = 2;
        std::size_t max_senders = 1024;
    };

    PasswordCheckLimiter() = default;
    explicit PasswordCheckLimiter(Timing timing) : timing_(timing) {}

    Task<bool> check(Runtime& rt, platform::CredentialStore& store, std::string sender, std::string candidate);

    // A sender's delay after its n-th failure in a row (n >= 1).
    std::chrono::milliseconds delay_after(int failures) const;
    // The sender's failures in a row.
    int failures_of(const std::string& sender);
    // Checks waiting for their turn.
    std::size_t waiting();

private:
    using Clock = std::chrono::steady_clock;
    struct Sender {
        int failures = 0;
        Clock::time_point not_before{};
        Clock::time_point seen{};
        int waiting = 0;
        bool checking = false;
    };
    struct Waiter {
        std::string sender;
        std::uint64_t order = 0;
        bool refused = false;
    };
    enum class Turn { Wait, Go, Refused };

    std::shared_ptr<Waiter> enqueue(const std::string& sender);        // null: refused at the door
    Turn take_turn(const std::shared_ptr<Waiter>& w, Clock::duration& wait);
    void finish(const std::string& sender, bool looked, bool match, Clock::time_point turn_began);
    Sender& record(const std::string& sender);
    void forget_if_clean(const std::string& sender);

    Timing timing_;
    std::mutex mutex_;  // guards everything below; never held across a wait or a store call
    std::map<std::string, Sender> senders_;
    std::list<std::shared_ptr<Waiter>> waiting_;
    std::uint64_t next_order_ = 0;
    Clock::time_point next_turn_{};
};

// The process's limiter, shared by every road that checks the unattended password.
PasswordCheckLimiter& unattended_password_limiter();

}  // namespace ovra
