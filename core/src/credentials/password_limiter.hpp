// PasswordCheckLimiter: the one gate every check of the unattended password passes (the page's
// verify_static_password and a viewer's lock-screen login input), so that it cannot be guessed fast:
// - checks run one at a time, in the order they wait;
// - a check that fails answers only after a delay, during which no other check runs (the limiter
//   backs off): the base delay (1 s) for the first `free_failures` (5) failures in a row, then twice
//   the previous one, at most the maximum (60 s);
// - a check that arrives (or reaches the front) while that delay runs, or finds `max_waiting` (4)
//   checks waiting already, is refused at once without looking at the password: a flood of guesses
//   costs nothing to hold, keeps no queue, and the owner's own check answers at once instead of
//   behind every guess;
// - a check that succeeds answers at once and starts the count again.
// A refusal is the same false as a wrong password: the caller answers it with its wrong-password text.
// A check reads the stored password from the credential store on the blocking pool; it matches when
// the stored text is not empty and has exactly the candidate's bytes (compared in constant time).
// Neither the candidate nor the stored text is ever logged.
#pragma once

#include "engine/async_mutex.hpp"
#include "engine/runtime.hpp"
#include "platform/credential_store.hpp"

#include <chrono>
#include <mutex>
#include <string>

namespace ovra {

class PasswordCheckLimiter {
public:
    struct Timing {
        std::chrono::milliseconds base{1000};
        int free_failures = 5;
        std::chrono::milliseconds max{60000};
        int max_waiting = 4;
    };

    PasswordCheckLimiter() = default;
    explicit PasswordCheckLimiter(Timing timing) : timing_(timing) {}

    Task<bool> check(Runtime& rt, platform::CredentialStore& store, std::string candidate);

    // The delay after the n-th failure in a row (n >= 1).
    std::chrono::milliseconds delay_after(int failures) const;
    // A failed check's delay runs now.
    bool backing_off();

private:
    using Clock = std::chrono::steady_clock;
    bool backing_off_locked() const;
    bool enter();              // false: refused at the door
    bool reach_front();        // false: refused at the front

    Timing timing_;
    AsyncMutex gate_;
    int failures_ = 0;  // guarded by gate_
    std::mutex mutex_;  // guards the two below, never held across a wait
    int waiting_ = 0;
    Clock::time_point backoff_until_{};
};

// The process's limiter, shared by every road that checks the unattended password.
PasswordCheckLimiter& unattended_password_limiter();

}  // namespace ovra
