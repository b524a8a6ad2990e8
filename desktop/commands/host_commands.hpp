// Bodies of the host commands that need no session, as the command table calls them: each reads its
// arguments, takes the process's facilities (host_facilities()) and answers a JSON value or a
// rejection text. Task bodies are coroutines taking their arguments by value.
#pragma once

#include "commands/command_table.hpp"

namespace ovra::commands::host {

Task<CommandResult> get_build_info(App&, Args);
Task<CommandResult> open_login_items_settings(App&, Args);
Task<CommandResult> set_static_password(App&, Args);
Task<CommandResult> verify_static_password(App&, Args);
Task<CommandResult> check_has_static_password(App&, Args);
Task<CommandResult> delete_static_password(App&, Args);
Task<CommandResult> toggle_privacy_mode(App&, Args);
Task<CommandResult> plug_virtual_monitor(App&, Args);
Task<CommandResult> unplug_virtual_monitor(App&, Args);
Task<CommandResult> check_network_health(App&, Args);
Task<CommandResult> run_connection_diagnostic(App&, Args);
Task<CommandResult> check_host_screen_locked(App&, Args);
Task<CommandResult> read_clipboard(App&, Args);
Task<CommandResult> write_clipboard(App&, Args);
Task<CommandResult> wake_device(App&, Args);
Task<CommandResult> wake_display(App&, Args);
// This platform asks for no permission: always true.
Task<CommandResult> check_macos_permissions(App&, Args);

// Answered inline on the GUI thread.
CommandResult get_app_product_name(App&, const Args&);
CommandResult get_local_mac_address(App&, const Args&);

}  // namespace ovra::commands::host
