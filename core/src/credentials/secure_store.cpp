/*
 * Wraps the credential store's read, write and erase: each call first checks the entry's names,
 * then reaches the store, and turns a failure into a storage error that names the step.
 */
#include "credentials/secure_store.hpp"

namespace ovra {
namespace {

// An entry is a (service, key) pair the store can name: non-empty text without NUL characters.
CoreResult<void> check_entry(std::string_view key) {
    // A string_view carries its length, so a NUL may sit inside it. An empty key, or one such as
    // "a", NUL, "b", is turned down before the store is called.
    for (std::string_view part : {kCredentialService, key}) {
        if (part.empty() || part.find('\0') != std::string_view::npos)
            return std::unexpected(CoreError::storage(
                "建立安全區 Entry 失敗: service and account names must be non-empty text without NUL characters"));
    }
    return {};
}

}  // namespace

CoreResult<std::string> secure_store_get(platform::CredentialStore& store, std::string_view key) {
    if (auto e = check_entry(key); !e) return std::unexpected(e.error());
    auto r = store.read(kCredentialService, key);
    if (!r) return std::unexpected(CoreError::storage("從安全區讀取機密資訊失敗: " + r.error()));
    return std::move(*r);
}

// Only the names are checked; the secret goes to the store as given, even when empty, so callers
// must turn down an empty one themselves.
CoreResult<void> secure_store_set(platform::CredentialStore& store, std::string_view key, std::string_view secret) {
    if (auto e = check_entry(key); !e) return e;
    auto r = store.write(kCredentialService, key, secret);
    if (!r) return std::unexpected(CoreError::storage("寫入機密資訊至安全區失敗: " + r.error()));
    return {};
}

CoreResult<void> secure_store_delete(platform::CredentialStore& store, std::string_view key) {
    if (auto e = check_entry(key); !e) return e;
    auto r = store.erase(kCredentialService, key);
    if (!r) return std::unexpected(CoreError::storage("從安全區刪除機密資訊失敗: " + r.error()));
    return {};
}

}  // namespace ovra
