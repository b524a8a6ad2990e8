#include "credentials/password_limiter.hpp"

#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace ovra {

std::chrono::milliseconds PasswordCheckLimiter::delay_after(int failures) const {
    if (failures <= timing_.free_failures) return timing_.base;
    auto delay = timing_.base;
    for (int i = timing_.free_failures; i < failures && delay < timing_.max; ++i) delay *= 2;
    return std::min(delay, timing_.max);
}

bool PasswordCheckLimiter::backing_off_locked() const { return Clock::now() < backoff_until_; }

bool PasswordCheckLimiter::backing_off() {
    std::lock_guard lock(mutex_);
    return backing_off_locked();
}

bool PasswordCheckLimiter::enter() {
    std::lock_guard lock(mutex_);
    if (backing_off_locked() || waiting_ >= timing_.max_waiting) return false;
    ++waiting_;
    return true;
}

bool PasswordCheckLimiter::reach_front() {
    std::lock_guard lock(mutex_);
    --waiting_;
    return !backing_off_locked();
}

Task<bool> PasswordCheckLimiter::check(Runtime& rt, platform::CredentialStore& store, std::string candidate) {
    const bool entered = enter();
    AsyncMutex::Lock gate;
    if (entered) gate = co_await gate_.lock();
    const bool evaluated = entered && reach_front();
    bool match = false;
    if (evaluated) {
        auto compare = [&] {
            auto stored = secure_store_get(store, kStaticPasswordKey);
            const bool same = stored && !stored->empty() && same_secret(*stored, candidate);
            if (stored) std::fill(stored->begin(), stored->end(), '\0');
            return same;
        };
        match = co_await rt.run_blocking(compare);
    }
    std::fill(candidate.begin(), candidate.end(), '\0');
    if (!evaluated) co_return false;
    if (match) {
        failures_ = 0;
        co_return true;
    }
    ++failures_;
    const auto delay = delay_after(failures_);
    {
        std::lock_guard lock(mutex_);
        backoff_until_ = Clock::now() + delay;
    }
    // The checks that wait meet the back-off as they reach the front, and are refused at once.
    gate.unlock();
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return false;
}

PasswordCheckLimiter& unattended_password_limiter() {
    static PasswordCheckLimiter limiter;
    return limiter;
}

}  // namespace ovra
