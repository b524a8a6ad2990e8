/*
 * Carries a webrtcbin data channel's signals from the stack's threads to handlers on the engine
 * runtime, and passes sends, state reads and closes straight to the stack. The signal callbacks
 * and the GstDataChannel share one Shared, which holds the event queue, the handlers and the
 * flags. wrap() connects the signals, and what they post waits in the queue until activate()
 * starts delivery. The queue's consumer reaches Shared through a weak pointer, and the end of the
 * queue drops the handlers.
 */
#define GST_USE_UNSTABLE_API
#include "webrtc/gst/gst_data_channel.hpp"

#include "webrtc/event_queue.hpp"
#include "webrtc/gst/gst_ptr.hpp"

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <variant>

namespace ovra::gst {

namespace {

struct OpenEvent {};
struct CloseEvent {};
// A Share can only be moved, so a Message can too, and its bytes are never counted back twice.
struct Message {
    std::vector<std::uint8_t> bytes;
    InboundBacklog::Share share;  // given back when the message is done with, delivered or not
};
using ChannelEvent = std::variant<OpenEvent, Message, CloseEvent>;

}  // namespace

struct GstDataChannel::Shared {
    // A GWeakRef is tied to its address, so a Shared must stay where it was made.
    Shared() { g_weak_ref_init(&channel, nullptr); }
    ~Shared() { g_weak_ref_clear(&channel); }

    std::string label;
    Runtime* runtime = nullptr;
    GWeakRef channel;    // to close it; a strong reference here would keep it alive for ever
    bool lossy = false;  // opened with a retransmission or lifetime limit
    EventQueue<ChannelEvent> queue;
    std::shared_ptr<InboundBacklog> backlog;  // the connection's
    bool dropping = false;  // stack thread only
    bool stopped = false;   // stack thread only
    std::atomic<bool> open_posted{false};
    std::atomic<bool> close_posted{false};

    std::mutex m;
    OpenHandler on_open;
    CloseHandler on_close;
    MessageHandler on_message;
    bool open_missed = false;  // opened before an open handler was there

    // Both the on-open signal and wrap() can get here; the exchange lets only the first post.
    void post_open() {
        if (!open_posted.exchange(true)) queue.post(OpenEvent{});
    }
    // The event goes in before the queue closes, because a closed queue refuses posts and the
    // close handler would never run.
    void post_close() {
        if (close_posted.exchange(true)) return;
        queue.post(CloseEvent{});
        queue.close();
    }
    // The overhead makes empty messages count too, so a flood of them still meets the bound.
    static std::size_t cost(const std::vector<std::uint8_t>& bytes) { return bytes.size() + kInboundMessageOverhead; }

    void post_message(std::vector<std::uint8_t> bytes) {
        if (stopped) return;
        if (bytes.size() > kMaxDataChannelMessage) {
            std::fprintf(stderr, "[WebRTC] DataChannel (%s) message of %zu bytes dropped (limit %zu)\n", label.c_str(),
                         bytes.size(), kMaxDataChannelMessage);
            return;
        }
        // With a bound of 100 and 70 in use, a cost of 30 fits exactly, while 40 is refused
        // because 70 is above 100 - 40.
        auto share = backlog->take(cost(bytes));
        if (!share) {
            if (lossy) {
                // Only the first drop of a run is logged; the next message that fits clears the
                // flag, so a later run is logged again.
                if (!std::exchange(dropping, true))
                    std::fprintf(stderr, "[WebRTC] DataChannel (%s): the connection's channels have %zu bytes waiting for "
                                         "their handlers; messages are dropped until they catch up\n", label.c_str(),
                                 backlog->used());
                return;
            }
            // Set before the close, which happens later on the runtime: messages signalled until
            // then might fit again and would reach the handler with a gap before them.
            stopped = true;
            std::fprintf(stderr, "[WebRTC] DataChannel (%s): the connection's channels have %zu bytes waiting for their "
                                 "handlers; the channel is closed\n", label.c_str(), backlog->used());
            stop_reading();
            return;
        }
        dropping = false;
        queue.post(Message{std::move(bytes), std::move(*share)});  // a refused post gives its share back
    }

    // Closes the channel from the runtime (not from inside the stack's own signal).
    void stop_reading() {
        // Yields a strong reference, or null once the channel is gone. The reference keeps the
        // channel alive until the posted close has run, and each path has to release it.
        auto* c = static_cast<GstWebRTCDataChannel*>(g_weak_ref_get(&channel));
        if (!c || !runtime) {
            if (c) gst_object_unref(c);
            return;
        }
        asio::post(runtime->executor(), [c] {
            gst_webrtc_data_channel_close(c);
            gst_object_unref(c);
        });
    }

    // Each branch copies its handler under the lock and awaits it unlocked, so a handler may
    // itself replace handlers without deadlock.
    Task<void> deliver(ChannelEvent event) {
        if (std::holds_alternative<OpenEvent>(event)) {
            OpenHandler h;
            {
                std::lock_guard lock(m);
                h = on_open;
                // Remembered so that set_open_handler() can replay it; a message that finds no
                // handler is simply discarded.
                if (!h) open_missed = true;
            }
            if (h) co_await h();
        } else if (auto* message = std::get_if<Message>(&event)) {
            MessageHandler h;
            {
                std::lock_guard lock(m);
                h = on_message;
            }
            // The share goes back once the handler is done.
            const InboundBacklog::Share share = std::move(message->share);
            if (h) co_await h(std::move(message->bytes));
        } else {
            // Stays empty when no open was ever posted, so a channel that never opened ends
            // without a callback.
            CloseHandler h;
            {
                std::lock_guard lock(m);
                // Its open, if there was one, was posted ahead of the close.
                if (open_posted) h = on_close;
            }
            if (h) co_await h();
        }
    }

    // Releases whatever the handlers captured, even if the signal connections keep this Shared
    // alive for longer.
    void drop_handlers() {
        std::lock_guard lock(m);
        on_open = nullptr;
        on_close = nullptr;
        on_message = nullptr;
    }
};

namespace {

using SharedPtr = std::shared_ptr<GstDataChannel::Shared>;

void on_open_signal(GstWebRTCDataChannel*, gpointer data) { (*static_cast<SharedPtr*>(data))->post_open(); }
void on_close_signal(GstWebRTCDataChannel*, gpointer data) { (*static_cast<SharedPtr*>(data))->post_close(); }
void on_string_signal(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
    const std::string_view s = text ? text : "";
    (*static_cast<SharedPtr*>(data))->post_message({s.begin(), s.end()});
}
void on_data_signal(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    gsize size = 0;
    // The data pointer is null for empty bytes, which therefore become an empty message.
    const auto* p = bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
    (*static_cast<SharedPtr*>(data))->post_message(p ? std::vector<std::uint8_t>(p, p + size) : std::vector<std::uint8_t>{});
}
// Only logs; it neither posts an event nor closes the channel.
void on_error_signal(GstWebRTCDataChannel*, GError* error, gpointer data) {
    std::fprintf(stderr, "[WebRTC] DataChannel (%s) error: %s\n", (*static_cast<SharedPtr*>(data))->label.c_str(),
                 error ? error->message : "unknown");
}

template <class F>
void connect(GstWebRTCDataChannel* channel, const char* signal, F callback, const SharedPtr& shared) {
    // Each connection has its own boxed shared pointer, freed along with the connection, so the
    // callbacks' data stays valid while they can run.
    g_signal_connect_data(channel, signal, G_CALLBACK(callback), boxed(shared), &destroy_boxed<SharedPtr>,
                          GConnectFlags(0));
}

Task<void> deliver_to(std::weak_ptr<GstDataChannel::Shared> weak, ChannelEvent event) {
    // The locked pointer keeps Shared alive across the await. If Shared is already gone, the event
    // is destroyed and a message's share goes back.
    if (auto s = weak.lock()) co_await s->deliver(std::move(event));
}

// Takes ownership of the error, which may be null.
std::string error_text(GError* e, const char* fallback) {
    ErrorPtr owned(e);
    return owned ? std::string(owned->message) : std::string(fallback);
}

}  // namespace

std::shared_ptr<GstDataChannel> GstDataChannel::wrap(GstWebRTCDataChannel* channel, Runtime& runtime,
                                                     std::shared_ptr<InboundBacklog> backlog) {
    auto shared = std::make_shared<Shared>();
    shared->backlog = std::move(backlog);
    CharPtr label;
    gint max_retransmits = -1, max_packet_lifetime = -1;
    g_object_get(channel, "label", &label, "max-retransmits", &max_retransmits, "max-packet-lifetime",
                 &max_packet_lifetime, nullptr);
    shared->label = label ? label.get() : "";
    // -1 means no limit, so both at -1 is reliable, while a max-retransmits of 0 already makes the
    // channel lossy.
    shared->lossy = max_retransmits >= 0 || max_packet_lifetime >= 0;
    shared->runtime = &runtime;
    g_weak_ref_set(&shared->channel, channel);
    // Signals may fire on a stack thread from here on, so the fields above must be set first.
    // Connecting before the state check below also means an open between the two is not missed.
    connect(channel, "on-open", on_open_signal, shared);
    connect(channel, "on-close", on_close_signal, shared);
    connect(channel, "on-message-string", on_string_signal, shared);
    connect(channel, "on-message-data", on_data_signal, shared);
    connect(channel, "on-error", on_error_signal, shared);
    auto wrapped = std::shared_ptr<GstDataChannel>(new GstDataChannel(channel, shared, runtime));
    // A channel of the remote side arrives already open; its on-open may still follow (once only).
    if (wrapped->ready_state() == DataChannelState::Open) shared->post_open();
    return wrapped;
}

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<Shared> shared, Runtime& runtime)
    : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))), shared_(std::move(shared)), runtime_(runtime) {}

GstDataChannel::~GstDataChannel() { gst_object_unref(channel_); }

const std::string& GstDataChannel::label() const { return shared_->label; }

DataChannelState GstDataChannel::ready_state() const {
    // Starts as closed, so a read that fills in nothing reports Closed.
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &s, nullptr);
    switch (s) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return DataChannelState::Connecting;
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::Open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::Closing;
        default: return DataChannelState::Closed;
    }
}

std::uint64_t GstDataChannel::buffered_amount() const {
    // Must be 64 bits wide like the property, since g_object_get writes through the bare pointer.
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

TextResult<void> GstDataChannel::send_text(std::string_view text) {
    // The C call needs a terminating NUL, which a string_view does not promise.
    const std::string owned(text);
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(channel_, owned.c_str(), &error))
        return std::unexpected(error_text(error, "send failed"));
    return {};
}

TextResult<void> GstDataChannel::send_binary(std::span<const std::uint8_t> bytes) {
    // Copies the bytes; the send takes no ownership, so the reference is dropped here whatever the
    // result.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    const gboolean ok = gst_webrtc_data_channel_send_data_full(channel_, data, &error);
    g_bytes_unref(data);
    if (!ok) return std::unexpected(error_text(error, "send failed"));
    return {};
}

void GstDataChannel::close() { gst_webrtc_data_channel_close(channel_); }

void GstDataChannel::set_open_handler(OpenHandler h) {
    bool replay = false;
    {
        std::lock_guard lock(shared_->m);
        shared_->on_open = std::move(h);
        // The flag is consumed only when a real handler is set; clearing the handler keeps a
        // missed open for later.
        replay = shared_->on_open && std::exchange(shared_->open_missed, false);
    }
    // Posts directly because open_posted is already true and post_open() would swallow the replay.
    if (replay) shared_->queue.post(OpenEvent{});
}

void GstDataChannel::set_close_handler(CloseHandler h) {
    std::lock_guard lock(shared_->m);
    shared_->on_close = std::move(h);
}

// Messages delivered earlier are not replayed, so install this before activate() to receive them
// all.
void GstDataChannel::set_message_handler(MessageHandler h) {
    std::lock_guard lock(shared_->m);
    shared_->on_message = std::move(h);
}

void GstDataChannel::activate() {
    // A strong pointer in the consumer would keep Shared, and the queue inside it, alive until the
    // queue was closed. A second activate() does nothing, as the queue's receiver has already been
    // moved out.
    std::weak_ptr<Shared> weak = shared_;
    shared_->queue.start(
        runtime_, [weak](ChannelEvent e) { return deliver_to(weak, std::move(e)); },
        [weak] {
            if (auto s = weak.lock()) s->drop_handlers();
        });
}

// Does nothing if on-close or an earlier finish() has already posted the close.
void GstDataChannel::finish() { shared_->post_close(); }

}  // namespace ovra::gst
