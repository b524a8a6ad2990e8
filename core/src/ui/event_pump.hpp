// The two tasks that turn engine output into UI events.
// - signaling_event_pump: the bus's one subscriber for the whole run. Each event becomes its UI event
//   (ui_event_for); a LoginInput goes to the login hook instead and emits nothing. On a lag it writes
//   one line to standard error and keeps receiving; it ends only when the bus closes.
// - forward_video_status: one per answering session; emits each status line of the session's queue
//   as "native-video-status" until every sender is gone.
#pragma once

#include "engine/broadcast.hpp"
#include "engine/channel.hpp"
#include "engine/signaling_event.hpp"
#include "ui/app.hpp"

#include <functional>
#include <string>

namespace ovra {

// Receives a login input from the pump; must not wait (start a task for the work).
using LoginHook = std::function<void(App&, event::LoginInput)>;

// The hook the desktop program installs: starts the lock-screen login for a received login input.
void start_lock_screen_login(App& app, event::LoginInput input);

Task<void> signaling_event_pump(App& app, Broadcast<SignalingEvent>::Receiver rx, LoginHook on_login_input);

Task<void> forward_video_status(App& app, Channel<std::string>::Receiver statuses);

}  // namespace ovra
