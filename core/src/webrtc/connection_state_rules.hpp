// The connection-state rules of an answering session: its peer-state and ICE-state handlers.
// - Every peer-state change is emitted at once as "native-webrtc-state" (stale sessions included).
// - The shared capture_active flag is set by a connected peer state (of any session) or a connected
//   or completed ICE state of the current session, and cleared by a failed or closed state of the
//   current session. Disconnected states change nothing.
// - Failed or closed peer state clears the session's own running flag and, unless another session
//   has replaced it (its input ended then), ends the session's input: every key and button the viewer
//   may have left down is released before the handler returns; failed also closes the connection in a
//   task of its own and, for the current session, clears the viewer ID when it still names the
//   session's viewer (`viewer`, the ID its build was given). ICE failed/closed of the current session
//   clears both flags.
// - "Current" means the active-session slot holds this very connection (pointer identity); the slot
//   is locked only for that comparison. Every decision prints its line on standard output.
// The handlers keep only a weak reference to their connection (the active-session slot and the close
// tasks own it), so a connection and its handlers never keep each other alive.
#pragma once

#include "input/input_injector.hpp"
#include "ui/app.hpp"
#include "webrtc/peer_connection.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace ovra {

inline constexpr std::string_view kWebRtcStateEvent = "native-webrtc-state";

// Locks the active-session slot and compares it with `pc` by identity (an expired `pc` is stale).
Task<bool> is_current_session(EngineState& state, const std::weak_ptr<PeerConnection>& pc);

// True when the active-session slot holds another connection than `pc` (an empty slot: false).
Task<bool> is_replaced_session(EngineState& state, const std::weak_ptr<PeerConnection>& pc);

PeerConnection::PeerStateHandler on_peer_state_change(App& app, const std::shared_ptr<PeerConnection>& pc,
                                                      std::shared_ptr<std::atomic<bool>> session_running,
                                                      std::shared_ptr<InputSession> input,
                                                      std::optional<std::string> viewer = std::nullopt);
PeerConnection::IceStateHandler on_ice_state_change(App& app, const std::shared_ptr<PeerConnection>& pc,
                                                    std::shared_ptr<std::atomic<bool>> session_running);

// Closes a failed session's connection; the result is ignored.
Task<void> close_peer_connection_task(std::shared_ptr<PeerConnection> pc);

}  // namespace ovra
