// GstDataChannel: the DataChannel of a webrtcbin connection. The stack's signals (on its own
// threads) only copy what they carry into the channel's event queue; the queue hands open, messages
// and close to the handlers on the engine runtime (see DataChannel). Text and binary messages go to
// the one message handler; a message above the 64 KiB ceiling is dropped with a line on standard
// error, and so is what arrives past the channel's backlog bound (a reliable channel is closed
// instead: webrtcbin 1.22 queues every message it reads on its own unbounded task queue before it
// signals it, so holding its thread would only move the backlog there). Sends use the stack's
// reporting (_full) calls.
#pragma once

#include "engine/runtime.hpp"
#include "webrtc/data_channel.hpp"

#include <functional>
#include <memory>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace ovra::gst {

class GstDataChannel final : public DataChannel {
public:
    // Takes a reference to `channel` and connects to its signals.
    static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel, Runtime& runtime);
    ~GstDataChannel() override;

    const std::string& label() const override;
    DataChannelState ready_state() const override;
    std::uint64_t buffered_amount() const override;

    TextResult<void> send_text(std::string_view text) override;
    TextResult<void> send_binary(std::span<const std::uint8_t> bytes) override;
    void close() override;

    void set_open_handler(OpenHandler h) override;
    void set_close_handler(CloseHandler h) override;
    void set_message_handler(MessageHandler h) override;

    // Starts delivering the channel's events to its handlers (for a channel of the remote side: once
    // the data-channel handler has installed them).
    void activate();
    // The connection is closed: the close handler runs (once) after what is queued, then the
    // handlers are dropped.
    void finish();

    struct Shared;

private:
    GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<Shared> shared, Runtime& runtime);

    GstWebRTCDataChannel* channel_;
    std::shared_ptr<Shared> shared_;
    Runtime& runtime_;
};

}  // namespace ovra::gst
