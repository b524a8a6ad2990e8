/*
 * Holds the table of grants and answers from it whether a command belongs to the shell and whether
 * a given window may invoke it. Both questions scan the same table, so a command added to a list
 * is governed and granted at once.
 */
#include "assets/app_config.hpp"

#include <algorithm>
#include <array>

namespace ovra::app_config {
namespace {

constexpr std::array<std::string_view, 3> every_window_commands{
    shell_command::listen, shell_command::unlisten, shell_command::open};
constexpr std::array<std::string_view, 5> main_window_commands{
    shell_command::autostart_is_enabled, shell_command::autostart_enable,
    shell_command::autostart_disable, shell_command::dropped_transfer_files, shell_command::received_file_socket};

constexpr std::array<Grant, 2> grant_table{
    Grant{"*", every_window_commands},
    Grant{main_window.label, main_window_commands},
};

bool contains(std::span<const std::string_view> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::span<const Grant> grants() { return grant_table; }

bool is_shell_command(std::string_view command) {
    return std::any_of(grant_table.begin(), grant_table.end(),
                       [&](const Grant& g) { return contains(g.commands, command); });
}

// The label and the command must match within one grant: "privacy-mask" gets "open" through the
// "*" entry, but "autostart_enable" is listed only for "main" and is refused.
bool shell_command_allowed(std::string_view window_label, std::string_view command) {
    return std::any_of(grant_table.begin(), grant_table.end(), [&](const Grant& g) {
        return (g.window == "*" || g.window == window_label) && contains(g.commands, command);
    });
}

}  // namespace ovra::app_config
