/*
 * Manages a per-user desktop entry that starts the program at login. The file itself is the only
 * state: enable writes it, disable removes it, and is_enabled reads it afresh each time. All three
 * take its location from entry_path, so they follow the environment as it is at the time of the
 * call.
 */
#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace ovra::shell {

namespace fs = std::filesystem;

namespace {

// Quotes a path for an Exec key: inside double quotes, `"`, `` ` ``, `$` and `\` are escaped; then
// every backslash is doubled again for the string value encoding of desktop entries.
std::string exec_quoted(const std::string& path) {
    // A dollar sign in a$b becomes \$ in the first pass and \\$ in the second, while a single
    // backslash ends up as four. The passes must keep this order, since the second also has to
    // double the backslashes added by the first.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Line breaks would start new keys in the entry.
std::string single_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

Autostart::Autostart(std::string id, std::string name, fs::path executable)
    : id_(std::move(id)), name_(std::move(name)), executable_(std::move(executable)) {}

fs::path Autostart::entry_path() const {
    fs::path base;
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules require, and HOME is
    // tried next. An empty result means no location: enable then fails, disable succeeds and
    // is_enabled returns false.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".config";
    } else {
        return {};
    }
    return base / "autostart" / (id_ + ".desktop");
}

TextResult<void> Autostart::enable() const {
    const fs::path path = entry_path();
    if (path.empty()) return std::unexpected(std::string("no configuration folder (HOME is not set)"));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    // The entry is written beside its target and then renamed over it, so a reader finds the old
    // or the new entry, not a partial one. The .tmp ending keeps the desktop from taking it for an
    // entry.
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=" << single_line(name_) << "\n"
            << "Exec=" << exec_quoted(single_line(executable_.string())) << "\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        // A failed open or an earlier failed write leaves the stream in a failed state, so this
        // one check covers them too. The block closes the file before the rename.
        if (!out.flush()) return std::unexpected("cannot write " + tmp.string());
    }
    fs::rename(tmp, path, ec);
    if (ec) return std::unexpected("cannot write " + path.string() + ": " + ec.message());
    return {};
}

TextResult<void> Autostart::disable() const {
    const fs::path path = entry_path();
    if (path.empty()) return {};
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    fs::remove(path, ec);
    if (ec) return std::unexpected("cannot remove " + path.string() + ": " + ec.message());
    return {};
}

bool Autostart::is_enabled() const {
    const fs::path path = entry_path();
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        // An entry can be present yet switched off by either key. The whole line has to match.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

fs::path current_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // An empty path tells the caller that the link could not be read.
    return ec ? fs::path() : p;
}

}  // namespace ovra::shell
