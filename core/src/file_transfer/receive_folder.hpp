// Where received and saved files go: "ovra-transfers" in the user's Downloads folder.
// downloads_folder(): XDG_DOWNLOAD_DIR from "user-dirs.dirs" in $XDG_CONFIG_HOME (default
// $HOME/.config), read at every call; without such an entry $HOME/Downloads. Fails only when HOME is
// not set (or is empty). Blocking (reads a small file).
#pragma once

#include "engine/core_error.hpp"

#include <filesystem>
#include <string_view>

namespace ovra::file_transfer {

inline constexpr std::string_view kTransferFolderName = "ovra-transfers";

TextResult<std::filesystem::path> downloads_folder();

}  // namespace ovra::file_transfer
