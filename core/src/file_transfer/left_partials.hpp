// LeftPartials: the partial files that the receivers of one session wrote into and left behind (a
// transfer whose channel went, or that failed), bounded so that a viewer opening and dropping
// channels cannot pile them up in the receive folder: at most kMaxLeftPartialFiles files, and at
// most kMaxLeftPartialBytes in all but the most recently written one. Leaving one more removes the
// least recently written first. The most recently written is always kept: it is what the viewer's
// next attempt, in this session or the next, resumes. A file that a receiver holds again, or that
// no longer stands under its name, leaves the account without being touched. Thread-safe; left()
// reads and removes files (blocking).
#pragma once

#include "file_transfer/partial_claims.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace ovra::file_transfer {

inline constexpr std::size_t kMaxLeftPartialFiles = 16;
inline constexpr std::uint64_t kMaxLeftPartialBytes = 2ull << 30;

class LeftPartials {
public:
    explicit LeftPartials(std::size_t max_files = kMaxLeftPartialFiles, std::uint64_t max_bytes = kMaxLeftPartialBytes)
        : max_files_(max_files), max_bytes_(max_bytes) {}
    LeftPartials(const LeftPartials&) = delete;
    LeftPartials& operator=(const LeftPartials&) = delete;

    // A receiver of the session has stopped writing `path` (`file`) and let go of its claim.
    void left(const std::filesystem::path& path, const FileIdentity& file);

    // The files on the account now.
    std::size_t count() const;

private:
    struct Entry {
        std::filesystem::path path;
        FileIdentity file;
    };

    const std::size_t max_files_;
    const std::uint64_t max_bytes_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace ovra::file_transfer
