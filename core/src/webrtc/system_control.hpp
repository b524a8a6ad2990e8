// System-control protocol of an answering session, spoken on both of its "system-control" channels:
// the one the host creates and the viewer's own. Every message is one compact JSON text (binary
// messages are read alike); the same message is handled the same way on either channel.
// From the viewer:
//   {"type":"switch_monitor","index":n}        n (a JSON integer >= 0) goes to the capture loop
//   {"type":"input_ping","sentAt":v}           answered {"sentAt":v|null,"type":"input_pong"} on the
//                                              channel the ping came in on
//   {"type":"file_transfer_priority","active":b}  transfer priority on (b is true) or off; the
//                                              quality target is recomputed and published
//   {"type":"session_disconnect"}              ends the session while it is the active one: its
//                                              input and clipboard first, then its connection
// Anything else (not UTF-8 JSON, no known "type") is dropped without a line or a reply.
// From the host, when its own channel opens: "monitor_list" (when the host could list its monitors),
// then exactly {"os":"windows","type":"host_info"}. Sends never wait; their failures go to standard
// error only for the pong.
#pragma once

#include "platform/screen_capture.hpp"
#include "webrtc/channel_dispatch.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace ovra {

struct EngineState;

// What the message handler of one system-control channel holds for the channel's life.
struct SystemControlContext {
    std::weak_ptr<DataChannel> channel;  // replies go out on it; the channel owns this handler
    SessionChannelContext session;
};

Task<void> on_system_control_message(SystemControlContext context, std::vector<std::uint8_t> bytes);

// The open handler of the host's own channel: the monitor list (when there is one), the line
// "[SystemControl] DataChannel opened", then host_info. Failed sends are ignored.
Task<void> on_host_control_open(std::weak_ptr<DataChannel> channel, std::optional<nlohmann::json> monitor_list);

// The viewer's channel: the message handler.
void install_system_control_handlers(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel);

// The host's own channel, right after creating it: the open and message handlers.
void install_host_control_handlers(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel,
                                   std::optional<nlohmann::json> monitor_list);

// {"height","id","is_primary","name","scale_factor","width","x","y"} of the monitor at `index`.
// A monitor without a name is "Display {index + 1}". With a known primary monitor, is_primary is
// true for each monitor of the primary's position and size; without one, for index 0 only.
nlohmann::json monitor_to_json(std::size_t index, const MonitorInfo& monitor, const std::optional<MonitorInfo>& primary);

// {"current":0,"monitors":[...],"type":"monitor_list"} in the screen facility's enumeration order (the
// capture loop's indexes); nullopt when the monitors cannot be listed or there are none.
std::optional<nlohmann::json> build_monitor_list_message(ScreenCapture& screen);

// Forgets what the ended session left in the shared state, each slot under its own lock in turn:
// the viewer ID becomes empty, then the file-transfer slots (legacy channel, control channel, data
// lanes, receiver, resume offsets, completed, active and cancelled sends) are emptied.
Task<void> forget_session_slots(EngineState& state);

}  // namespace ovra
