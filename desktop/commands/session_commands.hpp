// Command bodies of the host-session commands (handle_remote_offer_as_host, generate_local_sdp_offer,
// add_ice_candidate_to_native, disconnect_active_webrtc_session) over the engine's WebRTC session
// functions.
#pragma once

#include "commands/command_table.hpp"

namespace ovra::commands::session {

Task<CommandResult> handle_remote_offer_as_host(App& app, Args args);
Task<CommandResult> generate_local_sdp_offer(App& app, Args args);
Task<CommandResult> add_ice_candidate_to_native(App& app, Args args);
Task<CommandResult> disconnect_active_webrtc_session(App& app, Args args);

}  // namespace ovra::commands::session
