/*
 * Passes command arguments to the engine's signaling functions and answers JSON null, or the error
 * text when a send fails.
 */
#include "commands/signaling_commands.hpp"

#include "signaling/commands.hpp"

namespace ovra::commands::signaling {

namespace {
const SignalingConfig& config() {
    // A function-local static is initialised once even when threads race for it. The reference
    // stays valid until the process exits, and later changes to the environment have no effect.
    static const SignalingConfig from_environment = SignalingConfig::from_environment();
    return from_environment;
}
}  // namespace

Task<CommandResult> start_native_signaling(App& app, Args args) {
    co_await ovra::start_native_signaling(app.shared_state(), args.text("myId"), args.text("pin"), config());
    co_return nlohmann::json(nullptr);
}

Task<CommandResult> send_custom_signaling_message(App& app, Args args) {
    auto sent = co_await ovra::send_custom_signaling_message(app.state(), args.text("message"));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return nlohmann::json(nullptr);
}

Task<CommandResult> update_native_pin(App& app, Args args) {
    co_await ovra::update_native_pin(app.state(), args.text("pin"));
    co_return nlohmann::json(nullptr);
}

}  // namespace ovra::commands::signaling
