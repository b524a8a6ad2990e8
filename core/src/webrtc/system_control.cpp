/*
 * Handles the viewer's control messages and greets the viewer when the host's own channel opens.
 * The install functions give the handlers a weak channel reference and a copy of the session
 * context. Each message then goes through on_system_control_message, which parses it, picks a
 * helper by its type and awaits the helpers that suspend. Those helpers change the shared engine
 * state and hold one slot's lock at a time, released before the next await. The monitor list is
 * passed in ready-made, so opening the channel does no enumeration.
 */
#include "webrtc/system_control.hpp"

#include "engine/engine_state.hpp"
#include "file_transfer/file_channels.hpp"
#include "input/input_handlers.hpp"
#include "media/quality_policy.hpp"
#include "ui/app.hpp"
#include "webrtc/channel_json.hpp"
#include "webrtc/peer_connection.hpp"

#include <cmath>
#include <iostream>
#include <limits>

namespace ovra {
namespace {

using nlohmann::json;

// One whole line per write, so lines of concurrent handlers never interleave.
void print_out(const std::string& line) { std::cout << line + '\n' << std::flush; }
void print_err(const std::string& line) { std::cerr << line + '\n' << std::flush; }

const std::string kHostInfo = R"({"os":"windows","type":"host_info"})";

// The flag is stored before the tier is selected, so the selection is made from a quality state
// that already holds the new value. The stats are copied out so that their lock is free before the
// target's lock is taken.
Task<void> set_transfer_priority(LinkQualityState& quality, bool active) {
    quality.transfer_priority->store(active);
    LinkStats stats;
    {
        auto current = co_await quality.link_stats->lock();
        stats = *current;
    }
    const QualityTarget target = select_quality_tier(quality, stats);
    {
        auto stored = co_await quality.quality_target->lock();
        *stored = target;
        // Publishing while the lock is still held keeps stored and published targets in the same
        // order when two calls overlap.
        quality.quality_watch->publish(target);
    }
    print_out(active ? "[file-transfer] Transfer priority mode enabled"
                     : "[file-transfer] Transfer priority mode disabled");
}

// The viewer's sentAt goes back as it came, whatever its JSON type: a ping with 17 is answered
// with 17, one without the field with null.
void answer_ping(DataChannel& channel, const json& ping) {
    auto it = ping.find("sentAt");
    json pong = json::object();
    pong["sentAt"] = it == ping.end() ? json(nullptr) : *it;
    pong["type"] = "input_pong";
    if (auto sent = channel.send_text(channel_text(pong)); !sent) {
        print_err("[input-health] Failed to send input pong: " + sent.error());
    }
}

Task<void> end_session(const SessionChannelContext& session) {
    EngineState& state = session.app->state();
    const auto own = session.peer.lock();
    HostSession taken;
    {
        auto slot = co_await state.active_session.lock();
        // The slot must hold this very connection, not just any session: a late logout from a
        // replaced connection would otherwise end its successor. A peer that is already gone
        // counts as stale too.
        if (own && slot->has_value() && slot->value().get() == own.get()) {
            taken = std::move(slot->value());
            // Moving from the optional leaves it engaged with a null pointer, so it needs the
            // reset to read as empty.
            slot->reset();
        }
    }
    if (!taken) {
        print_out("[WebRTC] Client logout received for stale session; ignored");
        co_return;
    }
    // Before anything else: what the viewer sends after its logout (input, clipboard) is not applied,
    // and what it held is released.
    session.session_running->exchange(false);
    co_await end_input_session(session.input);
    state.capture_active->exchange(false);
    co_await forget_session_slots(state);
    // The local pointer owns the session by now, so the close is awaited without the slot's lock.
    if (auto closed = co_await taken->close(); closed) {
        print_out("[WebRTC] Client logout received; active host session closed");
    } else {
        print_err("[WebRTC] Failed to close session after client logout: " + closed.error());
    }
}

void switch_monitor(const SessionChannelContext& session, const json& message) {
    auto it = message.find("index");
    // Only a non-negative integer passes: -1, 1.0 and "1" are ignored, and the current monitor
    // stays.
    if (it == message.end() || !it->is_number_unsigned() || !session.monitor_index) return;
    // The capture loop takes min(index, count - 1); an index beyond 32 bits names the last monitor
    // just as it would unclipped.
    const auto index = it->get<std::uint64_t>();
    // The minimum is taken in 64 bits before narrowing; a bare cast would turn 4294967296 into 0,
    // the first monitor, where this gives 4294967295.
    session.monitor_index->publish(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(index, std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

// Both parameters are taken by value so that they live in the coroutine frame across suspensions;
// the helpers are given references into that frame and finish before it ends.
Task<void> on_system_control_message(SystemControlContext context, std::vector<std::uint8_t> bytes) {
    const auto message = read_channel_message(bytes);
    if (!message) co_return;
    const auto type = message_type(*message);
    if (!type) co_return;
    if (*type == "file_transfer_priority") {
        auto it = message->find("active");
        // A missing or non-boolean "active" counts as false, so such a message still switches the
        // priority off and recomputes the target.
        const bool active = it != message->end() && it->is_boolean() && it->get<bool>();
        co_await set_transfer_priority(context.session.app->state().link_quality, active);
    } else if (*type == "input_ping") {
        if (auto channel = context.channel.lock()) answer_ping(*channel, *message);
    } else if (*type == "session_disconnect") {
        co_await end_session(context.session);
    } else if (*type == "switch_monitor") {
        switch_monitor(context.session, *message);
    }
}

Task<void> on_host_control_open(std::weak_ptr<DataChannel> channel, std::optional<json> monitor_list) {
    auto ch = channel.lock();
    if (!ch) co_return;
    if (monitor_list) (void)ch->send_text(channel_text(*monitor_list));
    print_out("[SystemControl] DataChannel opened");
    (void)ch->send_text(kHostInfo);
}

void install_system_control_handlers(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel) {
    SystemControlContext context{channel, session};
    channel->set_message_handler([context](std::vector<std::uint8_t> bytes) {
        return on_system_control_message(context, std::move(bytes));
    });
}

void install_host_control_handlers(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel,
                                   std::optional<json> monitor_list) {
    std::weak_ptr<DataChannel> weak = channel;
    // The channel owns this handler, so a shared pointer captured here would form a cycle and keep
    // the channel alive.
    channel->set_open_handler([weak, list = std::move(monitor_list)] { return on_host_control_open(weak, list); });
    install_system_control_handlers(session, channel);
}

json monitor_to_json(std::size_t index, const MonitorInfo& monitor, const std::optional<MonitorInfo>& primary) {
    // The primary is matched by geometry, so two entries with the same position and size are both
    // marked.
    const bool is_primary = primary ? monitor.left == primary->left && monitor.top == primary->top &&
                                          monitor.width == primary->width && monitor.height == primary->height
                                    : index == 0;
    json m = json::object();
    m["height"] = monitor.height;
    m["id"] = index;
    m["is_primary"] = is_primary;
    m["name"] = monitor.name.empty() ? "Display " + std::to_string(index + 1) : monitor.name;
    // JSON has no form for NaN or infinity, so such a scale is given as null.
    m["scale_factor"] = std::isfinite(monitor.scale_factor) ? json(monitor.scale_factor) : json(nullptr);
    m["width"] = monitor.width;
    m["x"] = monitor.left;
    m["y"] = monitor.top;
    return m;
}

std::optional<json> build_monitor_list_message(ScreenCapture& screen) {
    auto list = screen.monitors();
    if (!list || list->empty()) return std::nullopt;
    std::optional<MonitorInfo> primary;
    // The primary is looked up before any entry is built, because entries ahead of it in the list
    // need it for their own comparison.
    for (const auto& m : *list) {
        if (m.primary) {
            primary = m;
            break;
        }
    }
    json monitors = json::array();
    for (std::size_t i = 0; i < list->size(); ++i) monitors.push_back(monitor_to_json(i, (*list)[i], primary));
    json message = json::object();
    message["current"] = 0;
    message["monitors"] = std::move(monitors);
    message["type"] = "monitor_list";
    return message;
}

Task<void> forget_session_slots(EngineState& state) {
    {
        auto viewer = co_await state.viewer_id->lock();
        viewer->clear();
    }
    co_await clear_file_transfer_slots(state);
}

}  // namespace ovra
