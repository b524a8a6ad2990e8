// Test control: when OVRA_TEST_CONTROL names a socket path, the program listens there (a local socket
// only the test that set the variable knows; never reachable from a page) for line commands:
//   publish <json>   publish an engine event: {"log":text} | {"status":text} | a received signaling
//                    message object with its "type" (offer, answer, ice, error, custom_request_logs,
//                    login_required, login_input, login_result)
//   tray <id>        trigger the tray menu item with that id (show, quit)
//   tray-click       a left click on the tray icon
//   close <label>    an ordinary close request on a window
//   window <label>   answers visible | hidden | minimized | absent
// Each command is answered by one line: "ok", a state, or "error <text>".
#pragma once

namespace ovra::shell {

class QtApp;

// Starts the listener when the variable is set; otherwise does nothing.
void start_test_control(QtApp& app);

}  // namespace ovra::shell
