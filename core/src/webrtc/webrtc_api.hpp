// build_webrtc_api: the one factory of the host's peer connections. Each call makes a connection of
// its own (nothing is shared between sessions) whose ICE servers are the built-in STUN entry followed
// by `servers` in their order, and whose peer-state handler prints "WebRTC 連線狀態變更: {State}" for
// each change (a caller's own handler replaces it).
// Fails with a NetworkError: "註冊預設編解碼器失敗: ..." when a stack element is missing, "建立
// PeerConnection 失敗: ..." when the configuration is refused ("turn server credentials required", a
// URL that does not parse) or the connection cannot be made.
// preload_webrtc_stack: loads the stack (its plugins and the process's DTLS certificate) on the blocking
// pool, so that the first offer finds it ready; the program calls it once at start.
#pragma once

#include "engine/core_error.hpp"
#include "engine/runtime.hpp"
#include "webrtc/ice_servers.hpp"
#include "webrtc/peer_connection.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace ovra {

// `setup_limit`: how long the connection may take to come up before it counts as failed.
Task<CoreResult<std::shared_ptr<PeerConnection>>> build_webrtc_api(Runtime& runtime, std::vector<IceServer> servers,
                                                                   std::chrono::milliseconds setup_limit = kConnectionSetupLimit);

void preload_webrtc_stack(Runtime& runtime);

// How session code makes its connections (build_webrtc_api in the program, fakes in tests).
using PeerConnectionFactory =
    std::function<Task<CoreResult<std::shared_ptr<PeerConnection>>>(std::vector<IceServer> servers)>;

// The default peer-state handler: one line per change on standard output.
PeerConnection::PeerStateHandler log_peer_state_handler();

}  // namespace ovra
