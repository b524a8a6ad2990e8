// Body of handle_remote_input: the page passes on an input packet it received on its own channels
// (offline pairing); see input/input_handlers.hpp. Resolves null, or rejects with the injection's
// failure text.
#pragma once

#include "commands/command_table.hpp"

namespace ovra::commands::input {

Task<CommandResult> handle_remote_input(App&, Args);

}  // namespace ovra::commands::input
