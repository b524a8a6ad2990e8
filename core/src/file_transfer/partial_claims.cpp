/*
 * Tracks which receiver holds each partial file through one process-wide map from file identity to
 * a weak claim. Claiming, asking and removing all run under the registry's mutex and may then lock
 * a single claim's mutex, always in that order. Code run inside with_held() or on_taken must
 * therefore not call back into these functions, or it can deadlock.
 */
#include "file_transfer/partial_claims.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

namespace ovra::file_transfer {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<FileIdentity, std::weak_ptr<PartialClaim>> claims;

    // The caller must hold the registry's mutex. A claim that has expired or been taken is erased
    // on the way and counts as no holder.
    std::shared_ptr<PartialClaim> holder(const FileIdentity& file) {
        auto it = claims.find(file);
        if (it == claims.end()) return nullptr;
        auto held = it->second.lock();
        if (!held || held->taken()) {
            claims.erase(it);
            return nullptr;
        }
        return held;
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

FileIdentity identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace

std::optional<FileIdentity> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity(st);
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return identity(st);
}

bool PartialClaim::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::shared_ptr<PartialClaim> claim_partial(int fd, std::function<void()> on_taken) {
    const auto file = identity_of(fd);
    if (!file) return nullptr;
    auto claim = std::make_shared<PartialClaim>(*file);
    claim->on_taken_ = std::move(on_taken);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Without this, files that are never claimed again would leave dead entries in the map.
    std::erase_if(r.claims, [](const auto& entry) { return entry.second.expired(); });
    if (auto former = r.holder(*file)) {
        std::lock_guard held(former->mutex_);  // waits for a write or rename in progress
        former->taken_ = true;
        if (auto tell = std::exchange(former->on_taken_, nullptr)) tell();
    }
    r.claims.insert_or_assign(*file, claim);
    return claim;
}

bool is_claimed(const FileIdentity& file) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.holder(file) != nullptr;
}

bool remove_unclaimed(const std::filesystem::path& path, const FileIdentity& file) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The mutex stays held through the unlink, so no receiver can claim the file between the check
    // and the removal.
    if (r.holder(file)) return false;
    // A path that cannot be read gives nullopt, which differs from any identity, so nothing is
    // removed.
    if (identity_at(path) != file) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace ovra::file_transfer
