// GstDataChannel: the DataChannel of a webrtcbin connection. The stack's signals (on its own
// threads) only copy what they carry into the channel's event queue; the queue hands open, messages
// and close to the handlers on the engine runtime (see DataChannel). Text and binary messages go to
// the one message handler; a message above the 64 KiB ceiling is dropped with a line on standard
// error, and so is what arrives past the connection's backlog bound (a reliable channel is closed
// instead: webrtcbin 1.22 queues every message it reads on its own unbounded task queue before it
// signals it, so holding its thread would only move the backlog there). The bound is one
// InboundBacklog per connection, shared by all of its channels. Sends use the stack's reporting
// (_full) calls.
#pragma once

#include "engine/runtime.hpp"
#include "webrtc/data_channel.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace ovra::gst {

// The bytes (with their overhead) of the messages that wait for the handlers of one connection's
// channels. A message holds its share from the moment it is queued until its handler has finished
// with it or it is dropped, whatever becomes of its channel. Thread-safe.
class InboundBacklog : public std::enable_shared_from_this<InboundBacklog> {
public:
    explicit InboundBacklog(std::size_t bound = kMaxInboundBacklog) : bound_(bound) {}

    // A share given back when it is destroyed.
    class Share {
    public:
        Share() = default;
        Share(Share&& o) noexcept : owner_(std::move(o.owner_)), bytes_(std::exchange(o.bytes_, 0)) {}
        Share& operator=(Share&& o) noexcept {
            if (this != &o) {
                give_back();
                owner_ = std::move(o.owner_);
                bytes_ = std::exchange(o.bytes_, 0);
            }
            return *this;
        }
        ~Share() { give_back(); }

    private:
        friend class InboundBacklog;
        Share(std::shared_ptr<InboundBacklog> owner, std::size_t bytes) : owner_(std::move(owner)), bytes_(bytes) {}
        void give_back() noexcept {
            if (owner_) owner_->used_.fetch_sub(std::exchange(bytes_, 0));
            owner_.reset();
        }
        std::shared_ptr<InboundBacklog> owner_;
        std::size_t bytes_ = 0;
    };

    // Nothing when `bytes` more would pass the bound.
    std::optional<Share> take(std::size_t bytes) {
        for (std::size_t used = used_.load();;) {
            if (bytes > bound_ || used > bound_ - bytes) return std::nullopt;
            if (used_.compare_exchange_weak(used, used + bytes)) return Share(shared_from_this(), bytes);
        }
    }
    std::size_t used() const noexcept { return used_.load(); }

private:
    const std::size_t bound_;
    std::atomic<std::size_t> used_{0};
};

class GstDataChannel final : public DataChannel {
public:
    // Takes a reference to `channel` and connects to its signals; its messages wait within `backlog`.
    static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel, Runtime& runtime,
                                                std::shared_ptr<InboundBacklog> backlog);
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
