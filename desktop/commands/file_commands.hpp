// Bodies of the file commands: sending to the viewer (from disk or from the page's bytes), cancel,
// the check for an open file channel, the open-file dialog and the desktop save. Each runs in its own
// engine task; disk work runs on the blocking threads.
#pragma once

#include "commands/command_table.hpp"

namespace ovra::commands::files {

Task<CommandResult> has_active_file_transfer_channel(App&, Args);
Task<CommandResult> cancel_active_file_transfer(App&, Args);
Task<CommandResult> pick_transfer_files(App&, Args);
Task<CommandResult> send_file_to_client(App&, Args);
Task<CommandResult> send_selected_file_to_client(App&, Args);
Task<CommandResult> save_received_file(App&, Args);

}  // namespace ovra::commands::files
