// Command bodies of the page's signaling commands (start_native_signaling,
// send_custom_signaling_message, update_native_pin) over the engine's signaling functions. The
// endpoint and timer settings are read from the environment once, at the first start.
#pragma once

#include "commands/command_table.hpp"

namespace ovra::commands::signaling {

Task<CommandResult> start_native_signaling(App& app, Args args);
Task<CommandResult> send_custom_signaling_message(App& app, Args args);
Task<CommandResult> update_native_pin(App& app, Args args);

}  // namespace ovra::commands::signaling
