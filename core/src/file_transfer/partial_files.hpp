// Partial files: where a transfer's bytes wait in "<Downloads>/ovra-transfers" until it completes.
// - partial_file_name: "." + resume key + ".part", or a SHA-256 of the key in hex in place of the key
//   when that name would pass 255 bytes (stable across restarts, so a later start finds it again).
// - has_partial_file_shape: a name that begins with "." and ends with ".part" in any case (a
//   case-folding folder takes ".a.PART" for ".a.part"). Only partial files have it: stored names
//   never take it (NameSearch::stored_name), so a received file cannot pose as another transfer's
//   partial data, and a sweep may remove what has the shape.
// - sweep_stale_partials: removes the regular files of that shape (the receiver's and the desktop
//   save's) untouched for longer than `max_age`; a transfer broken off overnight or over a weekend
//   still resumes, one abandoned for good does not stay for ever. sweep_stale_partials_at_times does
//   the same at most once an hour per folder for the whole process (the receiver calls it at every
//   start). Blocking (reads the folder): run on blocking threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::file_transfer {

inline constexpr std::chrono::hours kStalePartialAge{24 * 7};
inline constexpr std::chrono::minutes kPartialSweepInterval{60};

std::string partial_file_name(std::string_view key);

bool has_partial_file_shape(std::string_view name) noexcept;

// The number of files removed.
std::size_t sweep_stale_partials(const std::filesystem::path& folder,
                                 std::chrono::seconds max_age = kStalePartialAge);
void sweep_stale_partials_at_times(const std::filesystem::path& folder);

}  // namespace ovra::file_transfer
