// disconnect_active_webrtc_session: ends the active answering session from the host's side. Capture
// off, viewer ID and every file-transfer slot emptied (each under its own lock), then the active
// session taken out and closed (awaited). The session's running flag is left to the closed state the
// connection then reports. Rejects with "關閉 WebRTC session 失敗: <text>" when the close fails;
// nothing is undone.
#pragma once

#include "ui/app.hpp"

namespace ovra {

Task<TextResult<>> disconnect_active_webrtc_session(App& app);

}  // namespace ovra
