/*
 * Both commands work on the link_quality held in the app state: one reports the status drawn from
 * it, the other passes it the simulator's round-trip time, loss rate and relay flag.
 */
#include "commands/link_commands.hpp"

#include "webrtc/link_stats.hpp"

namespace ovra::commands::link {

Task<CommandResult> get_connection_status(App& app, Args) {
    co_return co_await connection_status(app.state().link_quality);
}

Task<CommandResult> trigger_network_simulation(App& app, Args args) {
    co_await ovra::trigger_network_simulation(app.state().link_quality, args.u32("rttMs"), args.f32("lossRate"),
                                              args.boolean("isRelay"));
    co_return nlohmann::json("ok");
}

}  // namespace ovra::commands::link
