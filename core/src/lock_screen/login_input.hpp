// A viewer's login for a locked host (the signaling message login_input, handed over by the event pump):
// handle_login_input checks the unattended password through the shared limiter (as a check of the viewer
// that sent it: an empty password is refused at once and costs it nothing), types the login through
// the virtual HID keyboard on the blocking pool, and answers with exactly one login_result:
//   password does not match, or none is stored   false  "Invalid ovra unattended password."
//   typed                                        true   "Windows login input sent through ovra virtual HID. Waiting for desktop session."
//   typing failed                                false  the typing's failure text
//   the typing work failed                       false  "登入輸入工作失敗: <what>"
// A failure to send the answer is dropped silently. The passwords are never logged.
//
// send_login_result queues {"message","sessionId","success","target","type":"login_result"} on the
// outgoing signaling queue (waiting for room); "信令連線未建立" when signaling was never started,
// "發送登入結果失敗: channel closed" when the queue has closed.
#pragma once

#include "credentials/password_limiter.hpp"
#include "engine/core_error.hpp"
#include "engine/engine_state.hpp"
#include "engine/signaling_event.hpp"
#include "lock_screen/virtual_hid.hpp"
#include "platform/credential_store.hpp"
#include "ui/app.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ovra {

// What a lock-screen login uses. The limiter must outlive every login.
struct LockScreenFacilities {
    std::shared_ptr<platform::CredentialStore> credentials;
    HidOpener open_keyboard;
    PasswordCheckLimiter* limiter = &unattended_password_limiter();
};

Task<void> handle_login_input(App& app, event::LoginInput input, LockScreenFacilities facilities);

Task<TextResult<void>> send_login_result(EngineState& state, std::string target, bool success, std::string message,
                                         std::optional<std::string> session_id);

// The process's facilities: the desktop's Secret Service store and the device of OVRA_HID_DEVICE, made
// on first use, unless a test installed others.
LockScreenFacilities lock_screen_facilities();
void install_lock_screen_facilities(LockScreenFacilities facilities);

}  // namespace ovra
