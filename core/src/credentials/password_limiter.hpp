// PasswordCheckLimiter: the one gate every check of the unattended password passes (the page's
// verify_static_password and a viewer's lock-screen login input), so that it cannot be guessed fast:
// - checks run one at a time, in the order they wait;
// - a check that fails answers only after a delay, during which no other check runs: the base delay
//   (1 s) for the first `free_failures` (5) failures in a row, then twice the previous one, at most the
//   maximum (60 s);
// - a check that succeeds answers at once and starts the count again.
// A check reads the stored password from the credential store on the blocking pool; it matches when
// the stored text is not empty and has exactly the candidate's bytes (compared in constant time).
// Neither the candidate nor the stored text is ever logged.
#pragma once

#include "engine/async_mutex.hpp"
#include "engine/runtime.hpp"
#include "platform/credential_store.hpp"

#include <chrono>
#include <string>

namespace ovra {

class PasswordCheckLimiter {
public:
    struct Timing {
        std::chrono::milliseconds base{1000};
        int free_failures = 5;
        std::chrono::milliseconds max{60000};
    };

    PasswordCheckLimiter() = default;
    explicit PasswordCheckLimiter(Timing timing) : timing_(timing) {}

    Task<bool> check(Runtime& rt, platform::CredentialStore& store, std::string candidate);

    // The delay after the n-th failure in a row (n >= 1).
    std::chrono::milliseconds delay_after(int failures) const;

private:
    Timing timing_;
    AsyncMutex gate_;
    int failures_ = 0;  // guarded by gate_
};

// The process's limiter, shared by every road that checks the unattended password.
PasswordCheckLimiter& unattended_password_limiter();

}  // namespace ovra
