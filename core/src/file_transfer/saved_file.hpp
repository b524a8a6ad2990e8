// The desktop save: bytes that the page received are stored in "<Downloads>/ovra-transfers" under
// their cleaned name, cut to fit, never replacing a file: a taken name gets " (n)" (n up to 9,999),
// then "{uuid}-{name}"; each name is created exclusively, so a file that appears meanwhile is
// skipped. A failed write removes what it created. Blocking: run on blocking threads.
// Failure texts: "無法取得下載資料夾: {e}", "無法建立接收資料夾: {e}", "無法儲存接收檔案: {e}".
#pragma once

#include "engine/core_error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace ovra {

TextResult<std::filesystem::path> save_received_bytes(std::string_view name, std::span<const std::uint8_t> bytes);

// The first name in `folder` under which nothing exists (following links), by the save's search;
// the "{uuid}-{name}" fallback is not checked.
std::filesystem::path unique_received_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace ovra
