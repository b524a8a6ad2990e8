/*
 * Takes the packet bytes out of the arguments, awaits the input handler and turns its outcome into
 * a command answer.
 */
#include "commands/input_commands.hpp"

#include "input/input_handlers.hpp"

namespace ovra::commands::input {

Task<CommandResult> handle_remote_input(App&, Args args) {
    auto r = co_await ovra::handle_remote_input(args.take_bytes("data"));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return nlohmann::json(nullptr);
}

}  // namespace ovra::commands::input
