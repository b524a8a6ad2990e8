// CredentialStore: the desktop's secret store, one secret text per (service, account) pair.
// - read() fails also when nothing is stored under the pair; erase() fails also when nothing matched.
// - write() replaces an earlier secret of the same pair.
// - Failures carry the store's own error text, which never contains the secret.
// The calls may block (D-Bus round trips, an unlock prompt): make them from the blocking pool.
#pragma once

#include "engine/core_error.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace ovra::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual TextResult<std::string> read(std::string_view service, std::string_view account) = 0;
    virtual TextResult<void> write(std::string_view service, std::string_view account, std::string_view secret) = 0;
    virtual TextResult<void> erase(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the session bus (libsecret). Each call is cancelled after `time_limit`, so that
// a locked keyring waiting on a prompt nobody answers cannot hang the caller. Never falls back to a file.
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds time_limit = std::chrono::seconds(30));

}  // namespace ovra::platform
