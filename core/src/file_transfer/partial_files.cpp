/*
 * Names partial files after their resume key, recognises such names, and clears out the ones that
 * have gone untouched too long. The sweep matches by name shape, then by file type and age, so a
 * change to the naming must keep to the shape that has_partial_file_shape tests. The timed variant
 * shares its record of last sweeps across all threads of the process.
 */
#include "file_transfer/partial_files.hpp"

#include "file_transfer/names.hpp"
#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace ovra::file_transfer {

namespace {

std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0f];
    }
    return out;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string partial_file_name(std::string_view key) {
    std::string name = "." + std::string(key) + ".part";
    if (name.size() <= kMaxNameBytes) return name;
    // The key's own name fits up to 249 bytes (1 + 249 + 5 = 255); the hashed one has 1 + 64 + 5 =
    // 70 bytes.
    return "." + sha256_hex(key) + ".part";
}

bool has_partial_file_shape(std::string_view name) noexcept {
    constexpr std::string_view suffix = ".part";
    if (!name.starts_with('.') || name.size() < suffix.size()) return false;
    const auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

std::size_t sweep_stale_partials(const std::filesystem::path& folder, std::chrono::seconds max_age) {
    platform::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return 0;
    // closedir() closes the descriptor that the stream was given, so the stream gets a duplicate
    // and dir_fd stays usable for the calls relative to the folder.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(::dup(dir_fd.get())));
    if (!dir) return 0;
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (!has_partial_file_shape(name)) continue;
        struct stat st {};
        // Links are not followed, so a symbolic link fails the regular-file test and stays.
        if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file whose age equals max_age exactly is kept.
        if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) <= max_age) continue;
        if (::unlinkat(dir_fd.get(), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

void sweep_stale_partials_at_times(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::chrono::steady_clock::time_point> last_sweep;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        auto it = last_sweep.find(folder);
        if (it != last_sweep.end() && now - it->second < kPartialSweepInterval) return;
        // The time is noted before the sweep starts and the lock is released first, so a second
        // caller returns at once instead of waiting for the folder to be read.
        last_sweep.insert_or_assign(folder, now);
    }
    sweep_stale_partials(folder);
}

}  // namespace ovra::file_transfer
