// Session commands of the host side.
// - disconnect_active_webrtc_session: capture off, viewer ID and every file-transfer slot emptied
//   (each under its own lock), then the active session taken out and closed (awaited). The session's
//   running flag is left to the closed state the connection then reports. Rejects with
//   "關閉 WebRTC session 失敗: <text>" when the close fails; nothing is undone.
// - forget_file_transfers: the file-transfer slots emptied in their order (legacy channel, control
//   channel, lanes, receiver, resume offsets, completed, active and cancelled sends).
#pragma once

#include "ui/app.hpp"

namespace ovra {

Task<void> forget_file_transfers(EngineState& state);

Task<TextResult<>> disconnect_active_webrtc_session(App& app);

}  // namespace ovra
