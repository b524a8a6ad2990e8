/*
 * Sets, verifies, looks for and deletes the unattended password, moving store calls to the
 * blocking pool and leaving verification to the limiter, which calls back into same_secret().
 */
#include "credentials/static_password.hpp"

#include "credentials/secure_store.hpp"

namespace ovra {

bool same_secret(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    // Differences gather over the whole length with no early exit. For "abc" and "abd" the last
    // pair gives 0x63 ^ 0x64 = 0x07, so the result is false.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Task<TextResult<void>> set_static_password(Runtime& rt, platform::CredentialStore& store, std::string password) {
    if (password.empty()) co_return std::unexpected(std::string("Password cannot be empty"));
    // Capturing by reference works because the coroutine, and `password` with it, stays suspended
    // until the call is done.
    auto r = co_await rt.run_blocking([&] { return secure_store_set(store, kStaticPasswordKey, password); });
    if (!r) co_return std::unexpected(r.error().display());
    co_return TextResult<void>{};
}

Task<bool> verify_static_password(Runtime& rt, platform::CredentialStore& store, std::string password,
                                  std::string sender, PasswordCheckLimiter& limiter) {
    co_return co_await limiter.check(rt, store, std::move(sender), std::move(password));
}

Task<bool> check_has_static_password(Runtime& rt, platform::CredentialStore& store) {
    auto stored = co_await rt.run_blocking([&] { return secure_store_get(store, kStaticPasswordKey); });
    // A store that cannot be read gives false too, the same answer as no password.
    co_return stored && !stored->empty();
}

Task<TextResult<void>> delete_static_password(Runtime& rt, platform::CredentialStore& store) {
    auto r = co_await rt.run_blocking([&] { return secure_store_delete(store, kStaticPasswordKey); });
    if (!r) co_return std::unexpected(r.error().display());
    co_return TextResult<void>{};
}

}  // namespace ovra
