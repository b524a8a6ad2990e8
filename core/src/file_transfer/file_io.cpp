/*
 * Wraps POSIX calls so that a taken name comes back as an ordinary value and other failures as
 * error text. place_under_free_name relies on that split: a taken name moves it to the next
 * candidate, an error ends the search. No state is kept between calls.
 */
#include "file_transfer/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ovra::file_transfer {

std::string errno_text(int err) { return std::system_category().message(err); }

TextResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        // pwrite may take fewer bytes than asked: with 10 bytes at offset 100 and 4 taken, the
        // next pass writes the other 6 at 104.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

TextResult<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // Only the codes for an unsupported flag or call go on to the fallback.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_text(errno));
    // A file system without RENAME_NOREPLACE: a hard link fails when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(errno_text(errno));
    }
    ::unlink(from.c_str());
    return true;
}

TextResult<NewFile> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return NewFile{platform::UniqueFd(fd), false};
    // The descriptor is empty here, so callers must check `taken` before using it.
    if (errno == EEXIST) return NewFile{{}, true};
    return std::unexpected(errno_text(errno));
}

TextResult<std::filesystem::path> place_under_free_name(const std::filesystem::path& folder, std::string_view name,
                                                        const NameSearch& search, int first,
                                                        const PlaceAttempt& attempt) {
    // last_index itself is tried: first 2 and last_index 4 allow three attempts.
    for (int i = first; i <= search.last_index(); ++i) {
        const auto path = folder / search.candidate(name, i);
        auto placed = attempt(path);
        if (!placed) return std::unexpected(std::move(placed.error()));
        if (*placed) return path;
    }
    // Reached when every candidate was taken, or without any attempt when `first` exceeds
    // last_index.
    return std::unexpected(errno_text(EEXIST));
}

}  // namespace ovra::file_transfer
