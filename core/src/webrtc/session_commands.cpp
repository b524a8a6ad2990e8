#include "webrtc/session_commands.hpp"

#include "webrtc/peer_connection.hpp"

namespace ovra {

Task<void> forget_file_transfers(EngineState& s) {
    (*co_await s.legacy_file_channel.lock()).reset();
    (*co_await s.file_control_channel.lock()).reset();
    (*co_await s.file_data_lanes.lock()).clear();
    (*co_await s.file_receiver.lock()).reset();
    (*co_await s.resume_offsets.lock()).clear();
    (*co_await s.completed_sends.lock()).clear();
    (*co_await s.active_sends.lock()).clear();
    (*co_await s.cancelled_sends.lock()).clear();
}

Task<TextResult<>> disconnect_active_webrtc_session(App& app) {
    auto& s = app.state();
    s.capture_active->exchange(false);
    (*co_await s.viewer_id->lock()).clear();
    co_await forget_file_transfers(s);
    std::optional<HostSession> session;
    {
        auto slot = co_await s.active_session.lock();
        session = std::exchange(*slot, std::nullopt);
    }
    if (!session || !*session) co_return TextResult<>{};
    if (auto closed = co_await (*session)->close(); !closed)
        co_return std::unexpected("關閉 WebRTC session 失敗: " + closed.error());
    co_return TextResult<>{};
}

}  // namespace ovra
