/*
 * Stops capture, clears the shared slots and closes the active session, in that order; the close
 * is awaited after the session slot's lock is released.
 */
#include "webrtc/session_commands.hpp"

#include "webrtc/peer_connection.hpp"
#include "webrtc/system_control.hpp"

namespace ovra {

Task<TextResult<>> disconnect_active_webrtc_session(App& app) {
    auto& s = app.state();
    s.capture_active->exchange(false);
    co_await forget_session_slots(s);
    std::optional<HostSession> session;
    {
        auto slot = co_await s.active_session.lock();
        // Emptying the slot here makes a repeated call find nothing and return success.
        session = std::exchange(*slot, std::nullopt);
    }
    if (!session || !*session) co_return TextResult<>{};
    auto closed = co_await (*session)->close();
    if (!closed) co_return std::unexpected("關閉 WebRTC session 失敗: " + closed.error());
    co_return TextResult<>{};
}

}  // namespace ovra
