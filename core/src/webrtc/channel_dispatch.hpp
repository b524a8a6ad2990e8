// Data-channel dispatch of an answering host session: each channel the viewer opens is routed by its
// label to the protocol the label names, whose handlers are installed on it before any of its events.
// Labels are compared by length, then byte for byte:
//   "clipboard"        clipboard sync (clipboard_channel.hpp)
//   "system-control"   control messages (system_control.hpp)
//   "input-control", "input-unreliable"            input packets, with the session's replay cells and
//                      input, each channel in a lane of its own; closing an "input-control" channel
//                      releases the keys and buttons held through the session, unless another session
//                      has replaced it (they went when it was replaced)
//   "file-transfer-control", "file-transfer", and every label of 19 bytes or more that begins with
//   "file-transfer-data-" (a data lane)            file transfer
//   anything else      each message is logged with its length and otherwise ignored
// Every arriving channel prints "Native 接收到 DataChannel: {label}" on standard output. The dispatch
// takes no lock and never waits: call it from the peer connection's data-channel handler.
#pragma once

#include "engine/watch.hpp"
#include "file_transfer/left_partials.hpp"
#include "file_transfer/reorder_budget.hpp"
#include "input/input_injector.hpp"
#include "input/input_packet.hpp"
#include "platform/clipboard_port.hpp"
#include "webrtc/data_channel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ovra {

class App;
class PeerConnection;

// What an answering session hands to the handlers of its data channels (the viewer's and its own
// "system-control" channel). Every member is shared with the session. The peer connection is held
// weakly: it owns its channels and with them these handlers.
struct SessionChannelContext {
    App* app = nullptr;                                  // valid for the whole run
    std::weak_ptr<PeerConnection> peer;                  // the object in the active-session slot
    std::shared_ptr<std::atomic<bool>> session_running;  // cleared when the session ends
    std::shared_ptr<Watch<std::uint32_t>> monitor_index; // read by the session's capture loop
    std::shared_ptr<ReplayCell> input_control_replay;    // shared by every "input-control" channel
    std::shared_ptr<ReplayCell> input_unreliable_replay; // shared by every "input-unreliable" channel
    std::shared_ptr<platform::ClipboardPort> clipboard;  // none: every clipboard read and write fails
    // What all the session's file receivers may hold of out-of-order frames together.
    std::shared_ptr<ReorderBudget> file_reorder_budget = std::make_shared<ReorderBudget>();
    // The partial files all its file receivers may leave behind together.
    std::shared_ptr<file_transfer::LeftPartials> file_left_partials = std::make_shared<file_transfer::LeftPartials>();
    std::shared_ptr<InputSession> input = std::make_shared<InputSession>();  // what the viewer holds
};

enum class ChannelKind {
    Clipboard,
    InputControl,
    SystemControl,
    InputUnreliable,
    FileTransferControl,
    FileDataLane,
    LegacyFileTransfer,
    Unknown,
};

ChannelKind classify_channel_label(std::string_view label) noexcept;

// Installs the handlers of `channel` for its label (see above).
void on_data_channel_dispatch(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel);

}  // namespace ovra
