// DataChannel: one SCTP data channel of a peer connection, as the session's protocols see it.
// - Handlers are installed once, right after the channel is made or has arrived, before any of its
//   events can be delivered. Each runs as a task on the engine runtime:
//   * the open handler runs exactly once, when the channel opens (at once if it is already open);
//   * message handlers get every message's bytes (text or binary alike, the kind is not passed on),
//     one at a time in arrival order: the next message is delivered only after the previous
//     handler's task has finished; different channels are delivered concurrently;
//   * the close handler runs once, after the messages that arrived before the close, and only for a
//     channel that has opened (one closed before it ever opened has nothing to wind up).
// - What waits for the message handlers of one connection's channels is bounded together
//   (kMaxInboundBacklog bytes, each message counted with kInboundMessageOverhead more, until its
//   handler has finished with it or it is dropped, also after its channel has closed): a viewer
//   sending faster than the handlers drain cannot grow memory without end, however many channels it
//   opens. Past the bound, a channel the viewer opened with a retransmission or lifetime limit (it may
//   lose messages) drops what arrives, with a line, until the handlers have caught up; any other
//   channel stops being read: it is closed, with a line.
// - send_text/send_binary queue one message and never wait; they fail with the stack's text
//   ("channel is not open", "Requested to send data that is too large", ...).
// - buffered_amount() is the number of bytes queued and not yet handed to the transport.
// Every member may be called from any thread.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovra {

enum class DataChannelState { Connecting, Open, Closing, Closed };

// "connecting", "open", "closing", "closed": the W3C ready-state names.
constexpr std::string_view data_channel_state_name(DataChannelState s) noexcept {
    switch (s) {
        case DataChannelState::Connecting: return "connecting";
        case DataChannelState::Open: return "open";
        case DataChannelState::Closing: return "closing";
        case DataChannelState::Closed: return "closed";
    }
    return "closed";
}

// Options of a channel this side creates (W3C RTCDataChannelInit; at most one of the two limits).
struct DataChannelOptions {
    bool ordered = true;
    std::optional<std::uint16_t> max_packet_lifetime_ms;
    std::optional<std::uint16_t> max_retransmits;
};

// The largest message either side of a session sends or accepts.
inline constexpr std::size_t kMaxDataChannelMessage = 65536;
// What may wait for the message handlers of one connection's channels together (256 messages of the
// largest size).
inline constexpr std::size_t kMaxInboundBacklog = 16 * 1024 * 1024;
inline constexpr std::size_t kInboundMessageOverhead = 64;

class DataChannel {
public:
    using OpenHandler = std::function<Task<void>()>;
    using CloseHandler = std::function<Task<void>()>;
    using MessageHandler = std::function<Task<void>(std::vector<std::uint8_t> bytes)>;

    virtual ~DataChannel() = default;

    virtual const std::string& label() const = 0;
    virtual DataChannelState ready_state() const = 0;
    virtual std::uint64_t buffered_amount() const = 0;
    virtual std::size_t max_message_size() const { return kMaxDataChannelMessage; }

    virtual TextResult<void> send_text(std::string_view text) = 0;
    virtual TextResult<void> send_binary(std::span<const std::uint8_t> bytes) = 0;
    // Starts closing; the close handler follows once the channel is closed.
    virtual void close() = 0;

    virtual void set_open_handler(OpenHandler h) = 0;
    virtual void set_close_handler(CloseHandler h) = 0;
    virtual void set_message_handler(MessageHandler h) = 0;
};

}  // namespace ovra
