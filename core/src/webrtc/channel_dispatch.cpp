/*
 * Picks a protocol for an arriving data channel from its label and installs that protocol's
 * handlers before returning. on_data_channel_dispatch turns the label into a ChannelKind through
 * classify_channel_label, then gives the channel to an installer here or to the clipboard,
 * system-control or file-transfer code. The input installers keep a lane per channel in the
 * handler closures but take the replay cell from the session, so a second channel with the same
 * label continues with the same cell. The lambdas are not coroutines themselves: they pass their
 * captures as arguments to one, whose frame holds them while it is suspended.
 */
#include "webrtc/channel_dispatch.hpp"

#include "file_transfer/file_channels.hpp"
#include "input/input_handlers.hpp"
#include "webrtc/clipboard_channel.hpp"
#include "webrtc/connection_state_rules.hpp"
#include "webrtc/system_control.hpp"

#include <algorithm>
#include <iostream>

namespace ovra {
namespace {

// Text and newline are joined first and written in one insertion, because handlers of different
// channels can print at the same time.
void print_out(const std::string& line) { std::cout << line + '\n' << std::flush; }

constexpr std::string_view kLanePrefix = "file-transfer-data-";

// Reads label.size() bytes of `name` without checking its length, so `name` must be at least as
// long as `label`. Callers make the lengths equal first.
bool same(std::string_view label, std::string_view name) {
    return std::equal(label.begin(), label.end(), name.begin());
}

Task<void> log_message(std::string label, std::size_t size) {
    print_out("收到 DataChannel (" + label + ") 訊息: " + std::to_string(size) + " bytes");
    co_return;
}

// A channel whose protocol only logs what arrives.
void install_logging_handler(const std::shared_ptr<DataChannel>& channel) {
    // Captures a copy of the label, not the channel: the channel owns this handler, and a shared
    // pointer back to it would keep both alive forever.
    channel->set_message_handler([label = channel->label()](std::vector<std::uint8_t> bytes) {
        return log_message(label, bytes.size());
    });
}

// Messages 1 to 10, then every 50th from the 51st on, are counted in the log.
Task<void> on_counted_input_control(std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                    std::shared_ptr<ReplayCell> replay, InputLanePtr lane, std::vector<std::uint8_t> bytes) {
    // fetch_add returns the count before this message, so n starts at 0: n = 9 prints as message
    // 10, n = 49 is silent and n = 50 prints as 51.
    const std::uint64_t n = counter->fetch_add(1);
    if (n < 10 || n % 50 == 0) {
        print_out("[input-control] 收到第 " + std::to_string(n + 1) + " 筆訊息，長度=" + std::to_string(bytes.size()));
    }
    co_await on_input_control_message(std::move(bytes), std::move(replay), std::move(lane));
}

// Keys and buttons held when the channel goes would otherwise stay down. A replaced session's were
// released when it was replaced: the keys held now are the new viewer's, and stay as they are.
Task<void> on_session_input_closed(App& app, std::weak_ptr<PeerConnection> peer, InputLanePtr lane) {
    const bool replaced = co_await is_replaced_session(app.state(), peer);
    if (!replaced) {
        co_await on_input_control_close(std::move(lane));
    } else {
        print_out("[input-control] DataChannel of a replaced session closed; the current viewer's input is left as it is.");
    }
}

void install_input_control(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel) {
    print_out("[input-control] 已綁定 on_message，等待接收點擊事件...");
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // One lane serves both handlers below, so the close acts on the same lane the messages went
    // through.
    auto lane = new_input_lane(session.input);
    channel->set_message_handler([counter, replay = session.input_control_replay, lane](std::vector<std::uint8_t> bytes) {
        return on_counted_input_control(counter, replay, lane, std::move(bytes));
    });
    channel->set_close_handler([app = session.app, peer = session.peer, lane] { return on_session_input_closed(*app, peer, lane); });
}

void install_input_unreliable(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel) {
    // The lane is made once, when the lambda is created, and reused for every message. No close
    // handler is set, so closing this channel releases no keys or buttons.
    channel->set_message_handler([replay = session.input_unreliable_replay, lane = new_input_lane(session.input)](std::vector<std::uint8_t> bytes) {
        return on_input_unreliable_message(std::move(bytes), replay, lane);
    });
}

}  // namespace

ChannelKind classify_channel_label(std::string_view label) noexcept {
    switch (label.size()) {
        case 9:
            if (same(label, "clipboard")) return ChannelKind::Clipboard;
            break;
        case 13:
            if (same(label, "input-control")) return ChannelKind::InputControl;
            if (same(label, "file-transfer")) return ChannelKind::LegacyFileTransfer;
            break;
        case 14:
            if (same(label, "system-control")) return ChannelKind::SystemControl;
            break;
        case 16:
            if (same(label, "input-unreliable")) return ChannelKind::InputUnreliable;
            break;
        case 21:
            if (same(label, "file-transfer-control")) return ChannelKind::FileTransferControl;
            break;
        default:
            break;
    }
    // Reached by every label not matched above, whatever its length: "file-transfer-data-10" has
    // 21 bytes, fails the comparison in case 21 and is recognised here. The size test must stay,
    // since a shorter label such as "file" would otherwise equal the start of the prefix.
    if (label.size() >= kLanePrefix.size() && same(label.substr(0, kLanePrefix.size()), kLanePrefix)) {
        return ChannelKind::FileDataLane;
    }
    return ChannelKind::Unknown;
}

void on_data_channel_dispatch(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel) {
    const std::string label = channel->label();
    print_out("Native 接收到 DataChannel: " + label);
    switch (classify_channel_label(label)) {
        case ChannelKind::Clipboard:
            install_clipboard_handlers(session, channel);
            break;
        case ChannelKind::InputControl:
            install_input_control(session, channel);
            break;
        case ChannelKind::SystemControl:
            install_system_control_handlers(session, channel);
            break;
        case ChannelKind::InputUnreliable:
            install_input_unreliable(session, channel);
            break;
        case ChannelKind::FileTransferControl:
            // The budget and partial-file allowance come from the session, so opening more control
            // or legacy channels does not add to them.
            accept_control_channel(*session.app, channel, {session.file_reorder_budget, session.file_left_partials});
            break;
        case ChannelKind::FileDataLane:
            accept_data_lane(*session.app, channel);
            break;
        case ChannelKind::LegacyFileTransfer:
            accept_legacy_channel(*session.app, channel, {session.file_reorder_budget, session.file_left_partials});
            break;
        case ChannelKind::Unknown:
            install_logging_handler(channel);
            break;
    }
}

}  // namespace ovra
