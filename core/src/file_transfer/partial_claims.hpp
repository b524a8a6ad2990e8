// Partial-file claims: a partial file is written by one receiver at a time, across every receiver
// of the process (the legacy and the control channel, a superseded channel, an older session).
// - A receiver claims the file it has open, by device and inode, so that names a case-folding
//   folder maps to one file are one claim too. Claiming a file another receiver holds takes it over:
//   the holder's claim reads taken from then on, and its `on_taken` runs once, under that claim's
//   lock, so that it sees the holder as it was when taken (it must not block).
// - The holder writes, renames and removes its file only inside with_held(); once a take-over has
//   returned, the former holder never touches the file again.
// - remove_unclaimed removes a file no receiver holds, and only while its name still names it.
// Thread-safe; the functions that read or change files block.
#pragma once

#include <sys/types.h>

#include <compare>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ovra::file_transfer {

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The file open at `fd`, or the one `path` names (a link is not followed).
std::optional<FileIdentity> identity_of(int fd);
std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

class PartialClaim {
public:
    explicit PartialClaim(FileIdentity file) : file_(file) {}
    PartialClaim(const PartialClaim&) = delete;
    PartialClaim& operator=(const PartialClaim&) = delete;

    const FileIdentity& file() const noexcept { return file_; }
    bool taken() const;

    // Runs `f` while the claim is held (a take-over waits for it); false, without running it, once
    // the claim was taken over.
    template <class F>
    bool with_held(F&& f) {
        std::lock_guard lock(mutex_);
        if (taken_) return false;
        f();
        return true;
    }

private:
    friend std::shared_ptr<PartialClaim> claim_partial(int fd, std::function<void()> on_taken);

    const FileIdentity file_;
    mutable std::mutex mutex_;
    bool taken_ = false;
    std::function<void()> on_taken_;
};

// Claims the file open at `fd` for the caller, taking it over from any receiver that holds it.
// nullptr when the descriptor cannot be read. The claim ends when the last handle goes.
std::shared_ptr<PartialClaim> claim_partial(int fd, std::function<void()> on_taken);

bool is_claimed(const FileIdentity& file);

// Removes `path` when it still names `file` and no receiver holds that file; true when removed.
bool remove_unclaimed(const std::filesystem::path& path, const FileIdentity& file);

}  // namespace ovra::file_transfer
