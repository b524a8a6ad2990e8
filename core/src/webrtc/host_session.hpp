// The answering host session. build_host_peer turns a viewer's offer into a running session and
// resolves with the answer SDP at once (candidates follow separately, each to the viewer its own
// session was built for). Sessions are built one at a time; the sound is opened beside the build,
// which never waits for it:
//   viewer ID -> peer connection -> tracks "screen", "foveated" (optional), "audio" -> video and
//   audio streamers -> running flag, audio capture, video-status forwarder, quality receiver,
//   monitor watch, monitor list, the host's "system-control" channel, link statistics, frame
//   senders and capture loop -> candidate, peer-state, ICE-state and data-channel handlers -> offer
//   applied -> made the active session (the input of the one before it ends at once: its keys and
//   buttons are released, the rest of its text is dropped; a replaced session is closed in a task of
//   its own) -> answer created and applied.
// A failure resolves with its text. A build that fails once the connection exists clears its own
// running flag, takes its connection out of the active slot if it got there, and closes it, so
// nothing it started is left running.
#pragma once

#include "engine/turn_server_config.hpp"
#include "media/capture_loop.hpp"
#include "platform/audio_loopback.hpp"
#include "platform/clipboard_port.hpp"
#include "platform/screen_capture.hpp"
#include "ui/app.hpp"
#include "webrtc/webrtc_api.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovra {

// The stream id the session's three tracks share.
inline constexpr std::string_view kHostStreamId = "ovra-host";

// What a session is built from: its connections, the machine's sound, screen and clipboard, and
// what gives the memory a session's libraries freed back to the system (called once per session,
// on a thread of its own, when the session's capture loop and connection handlers are all gone).
struct HostSessionPlatform {
    PeerConnectionFactory make_peer_connection;
    std::function<std::shared_ptr<AudioHost>()> audio_host;
    std::function<std::unique_ptr<ScreenCapture>()> open_screen;  // null: no display
    std::shared_ptr<platform::ClipboardPort> clipboard;            // none: clipboard reads and writes fail
    std::function<void()> release_free_memory;                     // null: nothing is given back
    std::shared_ptr<SpareCapture> spare_capture;                   // null: each session sets up its own
};

// The program's own: build_webrtc_api, the default sound host, the X display, the allocator's trim,
// the process's spare capture; no clipboard (the desktop program adds the shell's).
HostSessionPlatform host_session_platform(App& app);

Task<TextResult<std::string>> build_host_peer(App& app, std::string offer_sdp,
                                              std::optional<std::vector<TurnServerConfig>> turn_servers,
                                              std::optional<std::string> remote_id, HostSessionPlatform platform);

// Closes a replaced session and reports the outcome on standard output (or error).
Task<void> close_previous_session(std::shared_ptr<PeerConnection> pc);

}  // namespace ovra
