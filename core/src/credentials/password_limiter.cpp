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

Task<bool> PasswordCheckLimiter::check(Runtime& rt, platform::CredentialStore& store, std::string candidate) {
    auto gate = co_await gate_.lock();
    const bool match = co_await rt.run_blocking([&] {
        auto stored = secure_store_get(store, kStaticPasswordKey);
        const bool same = stored && !stored->empty() && same_secret(*stored, candidate);
        if (stored) std::fill(stored->begin(), stored->end(), '\0');
        return same;
    });
    std::fill(candidate.begin(), candidate.end(), '\0');
    if (match) {
        failures_ = 0;
        co_return true;
    }
    ++failures_;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay_after(failures_));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return false;
}

PasswordCheckLimiter& unattended_password_limiter() {
    static PasswordCheckLimiter limiter;
    return limiter;
}

}  // namespace ovra
