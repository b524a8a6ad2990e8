// The desktop program's fixed configuration, built into the program (nothing is read from disk):
// its identity, the windows the shell opens, the default 32x32 RGBA window icon (also the tray
// icon), and the grants that decide which of the shell's own commands each window may invoke.
// The program's own IPC commands are not governed by the grants; every window may invoke them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ovra::app_config {

inline constexpr std::string_view product_name = "ovra_Client";
inline constexpr std::string_view version = "8.1.0";
inline constexpr std::string_view identifier = "com.pelmar.app";
inline constexpr std::string_view package_name = "ovra-desktop";

struct WindowConfig {
    std::string_view label;
    std::string_view page;   // key below the app origin, served from the asset store
    std::string_view title;
    int width = 0;           // logical pixels; 0 = the shell's default
    int height = 0;
    bool resizable = true;
    bool dev_tools = false;
};

// The one window the shell opens at start; closing it hides it.
inline constexpr WindowConfig main_window{"main", "index.html", "ovra Client", 800, 600, true, true};
// Opened and closed by the privacy mode; shows the script-free mask page.
inline constexpr WindowConfig privacy_window{"privacy-mask", "privacy.html", "Privacy Mode", 0, 0,
                                             true, false};

// Default window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom (4096 bytes).
inline constexpr int icon_size = 32;
std::span<const unsigned char, icon_size * icon_size * 4> default_window_icon();

// The shell's own commands that the page reaches through the bridge. Start-at-login is reached
// only from the main window, as are the files of the latest drop on it and the address of the
// received-file socket ({"port", "key"}); events and opening a path or URL from every window.
namespace shell_command {
inline constexpr std::string_view listen = "listen";
inline constexpr std::string_view unlisten = "unlisten";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view autostart_is_enabled = "autostart_is_enabled";
inline constexpr std::string_view autostart_enable = "autostart_enable";
inline constexpr std::string_view autostart_disable = "autostart_disable";
inline constexpr std::string_view dropped_transfer_files = "dropped_transfer_files";
inline constexpr std::string_view received_file_socket = "received_file_socket";
}  // namespace shell_command

struct Grant {
    std::string_view window;  // a window label, or "*" for every window
    std::span<const std::string_view> commands;
};

// The two grants, in order: every window, then the main window only.
std::span<const Grant> grants();

// True when `command` is one of the shell's own commands, i.e. one the grants govern.
bool is_shell_command(std::string_view command);

// True when a grant lets the window with this label invoke the shell command.
bool shell_command_allowed(std::string_view window_label, std::string_view command);

}  // namespace ovra::app_config
