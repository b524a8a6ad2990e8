/*
 * Keeps one account of abandoned partial files within a file count and a byte budget. Each call to
 * left() records a file, checks the account against the disk and the process-wide claims, orders
 * what remains by write time and deletes from the oldest end. One mutex covers the whole pass,
 * disk access included, so count() waits while a pass runs.
 */
#include "file_transfer/left_partials.hpp"

#include "file_transfer/names.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <tuple>

namespace ovra::file_transfer {

void LeftPartials::left(const std::filesystem::path& path, const FileIdentity& file) {
    std::lock_guard lock(mutex_);
    // A file left a second time replaces its former entry, so its bytes are not counted twice.
    std::erase_if(entries_, [&](const Entry& e) { return e.file == file; });
    entries_.push_back({path, file});

    // What stands on disk now: a file resumed since, completed or replaced is no longer ours to count.
    struct Standing {
        Entry entry;
        std::uint64_t bytes;
        timespec written;
    };
    std::vector<Standing> standing;
    for (auto& e : entries_) {
        struct stat st {};
        if (::lstat(e.path.c_str(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != e.file) continue;
        if (is_claimed(e.file)) continue;
        standing.push_back({std::move(e), static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    }
    // Least recently written first; among equal times, the one left first.
    std::stable_sort(standing.begin(), standing.end(), [](const Standing& a, const Standing& b) {
        return std::tie(a.written.tv_sec, a.written.tv_nsec) < std::tie(b.written.tv_sec, b.written.tv_nsec);
    });
    std::uint64_t older_bytes = 0;
    // The newest file's bytes stay out of the sum: sizes 5, 7 and 100 give 12, however large the
    // last one is.
    for (std::size_t i = 0; i + 1 < standing.size(); ++i) older_bytes += standing[i].bytes;

    std::size_t first_kept = 0;
    while (first_kept + 1 < standing.size() &&
           (standing.size() - first_kept > max_files_ || older_bytes > max_bytes_)) {
        const auto& gone = standing[first_kept++];
        older_bytes -= gone.bytes;
        // The claim and the identity are checked again inside, because a receiver may have claimed
        // the file since the loop above looked.
        if (remove_unclaimed(gone.entry.path, gone.entry.file)) {
            std::cout << "[file-transfer] Removed a partial file left behind: " << replace_reserved_chars(gone.entry.path.filename().string())
                      << " (" << gone.bytes << " bytes)" << std::endl;
        }
    }
    entries_.clear();
    for (std::size_t i = first_kept; i < standing.size(); ++i) entries_.push_back(std::move(standing[i].entry));
}

std::size_t LeftPartials::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace ovra::file_transfer
