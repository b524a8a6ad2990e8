/*
 * Finds the user's downloads directory from environment variables and the optional user-dirs file.
 * The lookup goes from the configured entry to a fixed default under the home directory, so a
 * missing or unusable entry is not an error.
 */
#include "file_transfer/receive_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace ovra::file_transfer {

namespace {

// An empty variable counts as unset, so an empty XDG_CONFIG_HOME still leads to the default
// directory.
std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a double-quoted "$HOME/..." or absolute
// path, one assignment a line, "#" starts a comment line.
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& file, const std::string& home) {
    // A file that cannot be opened makes the first getline fail, so the result stays empty and the
    // caller uses its default.
    std::ifstream in(file);
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The key includes the opening quote, so value_start is already the first character of the
        // path.
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
        if (line.compare(start, key.size(), key) != 0) continue;
        const auto value_start = start + key.size();
        const auto value_end = line.find('"', value_start);
        if (value_end == std::string::npos) continue;
        std::string value = line.substr(value_start, value_end - value_start);
        if (value.starts_with("$HOME")) {
            const std::string rest = value.substr(5);
            // "$HOME/Files" leaves "/Files" and "$HOME" alone leaves nothing, both accepted;
            // "$HOMEX/a" leaves "X/a" and is skipped.
            if (!rest.empty() && rest.front() != '/') continue;
            found = std::filesystem::path(home + rest);
        } else if (value.starts_with('/')) {
            found = std::filesystem::path(value);
        }
    }
    // The loop runs to the end of the file, so the last usable assignment wins.
    return found;
}

}  // namespace

TextResult<std::filesystem::path> downloads_folder() {
    const auto home = environment("HOME");
    if (!home) return std::unexpected(std::string("the HOME variable is not set"));
    const std::filesystem::path config =
        environment("XDG_CONFIG_HOME").value_or(*home + "/.config");
    if (auto from_user_dirs = user_dirs_download(config / "user-dirs.dirs", *home)) return *from_user_dirs;
    return std::filesystem::path(*home) / "Downloads";
}

}  // namespace ovra::file_transfer
