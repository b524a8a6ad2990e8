// Command bodies over the link statistics: get_connection_status (the page's 500 ms status poll) and
// trigger_network_simulation (the diagnostics panel's simulator; resolves "ok").
#pragma once

#include "commands/command_table.hpp"

namespace ovra::commands::link {

Task<CommandResult> get_connection_status(App& app, Args args);
Task<CommandResult> trigger_network_simulation(App& app, Args args);

}  // namespace ovra::commands::link
