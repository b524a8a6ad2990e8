// The host's secrets in the desktop's credential store, under the service "ovra-remote-desktop".
// Each operation reaches the store anew (nothing is cached) and fails with a StorageError whose detail
// names the step that failed followed by the store's own error text:
//   the entry (service, key) is not valid    "建立安全區 Entry 失敗: ..."
//   read, also when nothing is stored         "從安全區讀取機密資訊失敗: ..."
//   write                                     "寫入機密資訊至安全區失敗: ..."
//   delete, also when nothing is stored       "從安全區刪除機密資訊失敗: ..."
// The calls block; secrets never appear in an error or a log line.
#pragma once

#include "engine/core_error.hpp"
#include "platform/credential_store.hpp"

#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::string_view kCredentialService = "ovra-remote-desktop";

CoreResult<std::string> secure_store_get(platform::CredentialStore& store, std::string_view key);
CoreResult<void> secure_store_set(platform::CredentialStore& store, std::string_view key, std::string_view secret);
CoreResult<void> secure_store_delete(platform::CredentialStore& store, std::string_view key);

}  // namespace ovra
