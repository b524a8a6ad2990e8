// CredentialStore: the desktop's secret store, one secret text per (service, account) pair.
// - read() fails also when nothing is stored under the pair; erase() fails also when nothing matched.
// - write() replaces an earlier secret of the same pair.
// - Failures carry the store's own error text, which never contains the secret.
// The calls block (D-Bus round trips): make them from the blocking pool.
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

// The Secret Service of the session bus (libsecret). A call never asks to unlock the keyring: a locked
// one fails with "The keyring is locked; ...". Each call is given up after `time_limit` (a keyring,
// even one started on demand, answers well within it), and every failure names the keyring. Each
// call opens the service and the bus connection anew, so a keyring daemon or a bus that restarted is
// met afresh. Never falls back to a file.
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds time_limit = std::chrono::seconds(5));

}  // namespace ovra::platform
