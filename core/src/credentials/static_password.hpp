// The unattended password (account "ovra_static_password"): the four host commands on it. Each call
// reaches the credential store on the blocking pool. The password is compared in constant time and
// never logged; verifying goes through the unattended-password limiter, as a check of `sender` (the
// viewer ID the check is for; empty for checks that name none). An empty stored password (written by
// some other tool) never verifies and counts as no password.
//   set_static_password     empty -> "Password cannot be empty" (store untouched); else stored as given
//   verify_static_password  true only when a non-empty password is stored with exactly these bytes
//   check_has_static_password  true when a non-empty password can be read
//   delete_static_password  fails also when nothing is stored
#pragma once

#include "credentials/password_limiter.hpp"
#include "engine/core_error.hpp"
#include "engine/runtime.hpp"
#include "platform/credential_store.hpp"

#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::string_view kStaticPasswordKey = "ovra_static_password";

// Rejections carry the display text of the StorageError (or the empty-password text).
Task<TextResult<void>> set_static_password(Runtime& rt, platform::CredentialStore& store, std::string password);
Task<bool> verify_static_password(Runtime& rt, platform::CredentialStore& store, std::string password,
                                  std::string sender = {},
                                  PasswordCheckLimiter& limiter = unattended_password_limiter());
Task<bool> check_has_static_password(Runtime& rt, platform::CredentialStore& store);
Task<TextResult<void>> delete_static_password(Runtime& rt, platform::CredentialStore& store);

// Byte-exact comparison whose time depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b) noexcept;

}  // namespace ovra
