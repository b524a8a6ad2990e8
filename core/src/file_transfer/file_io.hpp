// Blocking POSIX file operations of the file transfer, with the operating system's error texts.
// - write_all_at: writes every byte at an offset (an interrupted write is repeated, a write that
//   takes nothing fails with "failed to write whole buffer").
// - rename_no_replace / create_new_file: never replace what exists under the target name; they
//   report a taken name as false (RENAME_NOREPLACE, with link+unlink where the file system lacks it;
//   O_EXCL, which also refuses a symbolic link at the name).
// - place_under_free_name: tries the candidates of a NameSearch from `first` on until one is placed.
// Call on blocking threads only.
#pragma once

#include "engine/core_error.hpp"
#include "file_transfer/names.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace ovra::file_transfer {

std::string errno_text(int err);

TextResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// false: something exists at `to`.
TextResult<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// taken: something exists at `path` (nothing was created).
struct NewFile {
    platform::UniqueFd fd;
    bool taken = false;
};
TextResult<NewFile> create_new_file(const std::filesystem::path& path);

// `attempt` places the file at a path: true when placed, false when that name is taken, or an error.
using PlaceAttempt = std::function<TextResult<bool>(const std::filesystem::path&)>;
TextResult<std::filesystem::path> place_under_free_name(const std::filesystem::path& folder, std::string_view name,
                                                        const NameSearch& search, int first,
                                                        const PlaceAttempt& attempt);

}  // namespace ovra::file_transfer
