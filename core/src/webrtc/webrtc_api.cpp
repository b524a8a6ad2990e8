/*
 * Builds a peer connection in three steps: check that the stack's elements are present, check and
 * convert the server list, then create the connection. Stack work that may block runs on the
 * blocking pool while the coroutine waits, and each failure returns at once with its own prefix.
 */
#include "webrtc/webrtc_api.hpp"

#include "webrtc/gst/gst_peer_connection.hpp"

#include <cstdio>

namespace ovra {

namespace {

Task<void> log_peer_state(PeerConnectionState s) {
    // The name is printed with an explicit length because a string view need not end in a null
    // character.
    std::printf("WebRTC 連線狀態變更: %.*s\n", int(peer_state_log_name(s).size()), peer_state_log_name(s).data());
    std::fflush(stdout);
    co_return;
}

}  // namespace

PeerConnection::PeerStateHandler log_peer_state_handler() { return log_peer_state; }

Task<CoreResult<std::shared_ptr<PeerConnection>>> build_webrtc_api(Runtime& runtime, std::vector<IceServer> servers,
                                                                   std::chrono::milliseconds setup_limit) {
    // The first look loads the stack, which takes seconds without a warm plugin registry.
    if (auto missing = co_await runtime.run_blocking([] { return gst::missing_element(); }))
        co_return std::unexpected(CoreError::network("註冊預設編解碼器失敗: GStreamer element " + *missing + " is not installed"));
    std::vector<IceServer> all;
    all.reserve(servers.size() + 1);
    all.push_back(builtin_stun_server());
    for (auto& s : servers) all.push_back(std::move(s));
    if (auto ok = check_ice_servers(all); !ok)
        co_return std::unexpected(CoreError::network("建立 PeerConnection 失敗: " + ok.error()));
    const StackIceConfig ice = stack_ice_config(all);
    const auto local = ice_local_addresses();
    // The captured references stay valid because this coroutine, whose frame holds their targets,
    // is suspended until the blocking call returns.
    auto pc = co_await runtime.run_blocking(
        [&runtime, &ice, &local, setup_limit] { return gst::create_peer_connection(runtime, ice, local, setup_limit); });
    if (!pc) co_return std::unexpected(CoreError::network("建立 PeerConnection 失敗: " + pc.error()));
    (*pc)->set_peer_state_handler(log_peer_state_handler());
    co_return std::move(*pc);
}

void preload_webrtc_stack(Runtime& runtime) {
    runtime.spawn_blocking([] { gst::preload(); });
}

}  // namespace ovra
