/*
 * Awaits one engine call per command and folds its outcome into a CommandResult, passing error
 * texts on unchanged.
 */
#include "commands/session_commands.hpp"

#include "commands/host_facilities.hpp"
#include "webrtc/host_session.hpp"
#include "webrtc/ice_exchange.hpp"
#include "webrtc/offering_host.hpp"
#include "webrtc/session_commands.hpp"

namespace ovra::commands::session {

namespace {

CommandResult text_or_error(TextResult<std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return nlohmann::json(std::move(*r));
}

// These calls have no value to give back, so success becomes JSON null.
CommandResult null_or_error(TextResult<> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return nlohmann::json(nullptr);
}

}  // namespace

Task<CommandResult> handle_remote_offer_as_host(App& app, Args args) {
    auto platform = host_session_platform(app);
    // The clipboard has to be set before platform is moved into the call below. The local-offer
    // command takes only make_peer_connection from its platform and so does not need it.
    platform.clipboard = host_facilities().clipboard;
    co_return text_or_error(co_await build_host_peer(app, args.text("offerSdp"), args.turn_servers("turnServers"),
                                                     args.optional_text("remoteId"), std::move(platform)));
}

Task<CommandResult> generate_local_sdp_offer(App& app, Args args) {
    co_return text_or_error(
        co_await create_host_offer(app, args.turn_servers("turnServers"), host_session_platform(app).make_peer_connection));
}

Task<CommandResult> add_ice_candidate_to_native(App& app, Args args) {
    // The ovra:: prefix selects the engine's function. Unqualified, the name would find this
    // handler, which takes different arguments.
    co_return null_or_error(co_await ovra::add_ice_candidate_to_native(app, args.text("candidateStr")));
}

Task<CommandResult> disconnect_active_webrtc_session(App& app, Args) {
    co_return null_or_error(co_await ovra::disconnect_active_webrtc_session(app));
}

}  // namespace ovra::commands::session
