/*
 * Builds each line once and writes it to stderr first, so it is out before the folder lookup or
 * the file opening can fail.
 */
#include "engine/debug_log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace ovra {

namespace {
std::mutex& file_lock() {
    // Made on the first call, so logging works even during static initialisation.
    static std::mutex m;
    return m;
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

std::optional<std::string> env_folder(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

void debug_log(std::string_view tag, std::string_view message) {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // A clock set before 1970 logs 0, not a negative number.
    const long long ms = since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();

    std::string line = "[" + std::to_string(ms) + "] [";
    line += tag;
    line += "] ";
    line += message;
    line += '\n';

    std::fwrite(line.data(), 1, line.size(), stderr);

    auto folder = env_folder("HOME");
    if (!folder) folder = env_folder("USERPROFILE");
    if (!folder) return;
    const std::string path = *folder + "/ovra-debug.log";

    std::lock_guard lock(file_lock());
    // Declared after the lock, so destroyed before it: the file is flushed and closed while other
    // threads still wait.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "ab"));
    if (file) std::fwrite(line.data(), 1, line.size(), file.get());
}

}  // namespace ovra
