#define GST_USE_UNSTABLE_API
#include "webrtc/gst/gst_peer_connection.hpp"

#include "media/gst_track_writer.hpp"
#include "webrtc/event_queue.hpp"
#include "webrtc/gst/gst_data_channel.hpp"
#include "webrtc/gst/gst_ptr.hpp"
#include "webrtc/gst/nice_ice_state.hpp"
#include "webrtc/gst/playout_delay_extension.hpp"
#include "webrtc/gst/send_pacer.hpp"
#include "webrtc/gst/stats_report.hpp"
#include "webrtc/ice_candidate.hpp"
#include "webrtc/sdp_offer.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gst/rtp/gstrtphdrext.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <variant>

namespace ovra::gst {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// ---- Promises: the stack replies on its own thread; the awaiting task resumes on its executor.

using Reply = TextResult<StructurePtr>;

Reply reply_of(GstPromise* p) {
    if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) return fail("the operation was interrupted");
    const GstStructure* reply = gst_promise_get_reply(p);
    if (!reply) return StructurePtr(gst_structure_new_empty("reply"));
    GError* error = nullptr;
    if (gst_structure_has_field(reply, "error") && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
        ErrorPtr owned(error);
        return fail(owned ? owned->message : "unknown error");
    }
    return StructurePtr(gst_structure_copy(reply));
}

class PendingReply {
public:
    PendingReply(asio::any_completion_handler<void(Reply)> h, asio::any_io_executor ex)
        : handler_(std::move(h)), ex_(std::move(ex)) {}
    void complete(Reply r) {
        if (done_.exchange(true)) return;
        asio::post(ex_, [h = std::move(handler_), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
    }

private:
    asio::any_completion_handler<void(Reply)> handler_;
    asio::any_io_executor ex_;
    std::atomic<bool> done_{false};
};

template <class Emit>
Task<Reply> with_promise(Emit emit) {
    auto initiation = [emit = std::move(emit)](auto handler) mutable {
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto* pending = new PendingReply(asio::any_completion_handler<void(Reply)>(std::move(handler)), std::move(ex));
        GstPromise* p = gst_promise_new_with_change_func(
            [](GstPromise* promise, gpointer data) { static_cast<PendingReply*>(data)->complete(reply_of(promise)); },
            pending,
            [](gpointer data) {
                auto* pr = static_cast<PendingReply*>(data);
                pr->complete(fail("the operation was dropped"));
                delete pr;
            });
        emit(p);
        gst_promise_unref(p);
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Reply)>(std::move(initiation),
                                                                                     asio::use_awaitable);
}

std::string sdp_text(const GstWebRTCSessionDescription* d) {
    CharPtr text(gst_sdp_message_as_text(d->sdp));
    return text ? text.get() : "";
}

struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* d) const noexcept { gst_webrtc_session_description_free(d); }
};
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

TextResult<DescriptionPtr> to_stack(const SessionDescription& d) {
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(d.sdp.c_str(), &msg) != GST_SDP_OK) return fail("invalid SDP");
    return DescriptionPtr(gst_webrtc_session_description_new(
        d.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, msg));
}

// The DTLS set-up each section of an offer leaves to us ("actpass"); a section without its own
// "a=setup" takes the session's.
std::vector<bool> sections_left_to_us(const GstSDPMessage* offer) {
    const char* session = gst_sdp_message_get_attribute_val(offer, "setup");
    std::vector<bool> out;
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        const char* own = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(offer, i), "setup");
        const char* setup = own ? own : session;
        out.push_back(setup && std::string_view(setup) == "actpass");
    }
    return out;
}

// Where the offer leaves the role to us we answer "passive": the viewer is then the DTLS client and
// sends its first flight only once it holds our answer (our role and fingerprint). Were we the client,
// our ICE can come up before the viewer has applied the answer, the viewer drops the flight, and the
// call waits a second for its retransmission. The stack takes its role from the descriptions.
void answer_passive(GstSDPMessage* answer, const std::vector<bool>& left_to_us) {
    for (guint i = 0; i < gst_sdp_message_medias_len(answer) && i < left_to_us.size(); ++i) {
        if (!left_to_us[i]) continue;
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(answer, i));
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
            if (std::string_view(attr->key) != "setup" || !attr->value || std::string_view(attr->value) != "active")
                continue;
            GstSDPAttribute passive{};
            gst_sdp_attribute_set(&passive, "setup", "passive");
            gst_sdp_media_replace_attribute(media, a, &passive);
        }
    }
}

TextResult<DescriptionPtr> description_in(const GstStructure* reply, const char* field) {
    GstWebRTCSessionDescription* d = nullptr;
    if (!gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr) || !d)
        return fail(std::string("no ") + field + " was created");
    return DescriptionPtr(d);
}

PeerConnectionState peer_state_of(GstWebRTCPeerConnectionState s) {
    switch (s) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::New;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::Disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::Failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::Closed;
    }
    return PeerConnectionState::Unspecified;
}

// ---- What the stack's threads share with the runtime: queues, handlers, flags. It never owns the
// pipeline, so a callback can never be the last owner of it.

struct ChannelArrival {
    std::shared_ptr<GstDataChannel> channel;
};
using MiscEvent = std::variant<std::optional<IceCandidateInit>, ChannelArrival>;

struct Events : std::enable_shared_from_this<Events> {
    explicit Events(Runtime& rt) : runtime(rt) {}

    Runtime& runtime;
    EventQueue<PeerConnectionState> peer;
    EventQueue<IceConnectionState> ice;
    EventQueue<MiscEvent> misc;
    std::atomic<bool> closed{false};     // the stack's events are no longer passed on
    std::atomic<bool> failed{false};     // Failed was reported by the layer
    std::atomic<bool> connected{false};  // the connection has come up (once is enough)
    std::atomic<PeerConnectionState> state{PeerConnectionState::New};
    std::atomic<IceConnectionState> ice_state{IceConnectionState::New};

    std::mutex m;
    PeerConnection::PeerStateHandler on_peer;
    PeerConnection::IceStateHandler on_ice;
    PeerConnection::LocalCandidateHandler on_candidate;
    PeerConnection::DataChannelHandler on_channel;
    std::vector<std::shared_ptr<GstDataChannel>> channels;
    // What waits for the handlers of all the channels together: more channels give a viewer no more.
    std::shared_ptr<InboundBacklog> inbound = std::make_shared<InboundBacklog>();
    NiceIceState nice;

    template <class H>
    H handler(const H& h) {
        std::lock_guard lock(m);
        return h;
    }
    template <class H>
    void set(H Events::*member, H h) {
        std::lock_guard lock(m);
        this->*member = std::move(h);
    }

    void stack_peer_state(PeerConnectionState s) {
        if (closed || failed || state.exchange(s) == s) return;
        if (s == PeerConnectionState::Connected) connected = true;
        peer.post(s);
    }
    void stack_ice_state(IceConnectionState s) {
        if (closed || ice_state.exchange(s) == s) return;
        ice.post(s);
    }
    void report_failed() {
        if (closed || failed.exchange(true)) return;
        state = PeerConnectionState::Failed;
        peer.post(PeerConnectionState::Failed);
    }
    // A connection whose ICE has failed has failed, whenever the stack itself gets to say so.
    void nice_component(unsigned stream, unsigned component, NiceComponentState s) {
        IceConnectionState ice_now;
        {
            std::lock_guard lock(m);
            ice_now = nice.update(stream, component, s);
        }
        stack_ice_state(ice_now);
        if (ice_now == IceConnectionState::Failed) report_failed();
    }

    std::shared_ptr<GstDataChannel> add_channel(GstWebRTCDataChannel* c) {
        auto channel = GstDataChannel::wrap(c, runtime, inbound);
        std::lock_guard lock(m);
        channels.push_back(channel);
        return channel;
    }
    std::vector<std::shared_ptr<GstDataChannel>> take_channels() {
        std::lock_guard lock(m);
        return std::exchange(channels, {});
    }
};

using EventsPtr = std::shared_ptr<Events>;

// The set-up limit: a connection that has not come up by then has failed, whatever the stack does
// (webrtcbin alone stays "new" for ever when no remote candidate arrives).
Task<void> watch_setup(std::weak_ptr<Events> weak, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = Clock::now() + limit;
    const Clock::duration step = std::min<Clock::duration>(std::max<Clock::duration>(limit / 4, 10ms), 1s);
    for (;;) {
        timer.expires_after(std::min<Clock::duration>(step, std::max<Clock::duration>(deadline - Clock::now(), 0ms)));
        co_await timer.async_wait(asio::use_awaitable);
        auto e = weak.lock();
        if (!e || e->closed || e->failed || e->connected) co_return;
        if (Clock::now() >= deadline) {
            std::printf("[WebRTC] The connection did not come up within %g s; it counts as failed\n",
                        std::chrono::duration<double>(limit).count());
            std::fflush(stdout);
            e->report_failed();
            co_return;
        }
    }
}

Task<void> deliver_peer_state(EventsPtr e, PeerConnectionState s) {
    auto h = e->handler(e->on_peer);
    if (h) co_await h(s);
}

Task<void> deliver_ice_state(EventsPtr e, IceConnectionState s) {
    auto h = e->handler(e->on_ice);
    if (h) co_await h(s);
}

Task<void> deliver_misc(EventsPtr e, MiscEvent event) {
    if (auto* candidate = std::get_if<std::optional<IceCandidateInit>>(&event)) {
        if (auto h = e->handler(e->on_candidate)) h(std::move(*candidate));
    } else {
        auto& arrival = std::get<ChannelArrival>(event);
        if (auto h = e->handler(e->on_channel)) h(arrival.channel);
        arrival.channel->activate();
    }
    co_return;
}

// ---- The stack's signals (its own threads): copy and post, nothing else.

EventsPtr& events_of(gpointer data) { return *static_cast<EventsPtr*>(data); }

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto& e = events_of(data);
    if (e->closed || !candidate) return;
    std::string text(candidate);
    if (!text.starts_with("candidate:")) text = "candidate:" + text;
    e->misc.post(std::optional<IceCandidateInit>(IceCandidateInit{std::move(text), "", std::uint16_t(mline), std::nullopt}));
}

void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState s{};
    g_object_get(webrtc, "connection-state", &s, nullptr);
    events_of(data)->stack_peer_state(peer_state_of(s));
}

void on_nice_component_state(NiceAgent*, guint stream, guint component, guint state, gpointer data) {
    if (state > guint(NiceComponentState::Failed)) return;
    events_of(data)->nice_component(stream, component, NiceComponentState(state));
}

void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState s{};
    g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
    auto& e = events_of(data);
    if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && !e->closed) e->misc.post(std::optional<IceCandidateInit>{});
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto& e = events_of(data);
    if (e->closed) return;
    e->misc.post(ChannelArrival{e->add_channel(channel)});
}

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        auto& e = events_of(data);
        if (!e->closed) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            ErrorPtr owned(error);
            const char* source = GST_MESSAGE_SRC_NAME(message);
            // A broken SCTP association is how the stack shows that the viewer closed its side.
            if (!source || !std::string_view(source).starts_with("sctpenc"))
                std::fprintf(stderr, "[WebRTC] pipeline error from %s: %s\n", source ? source : "?",
                             owned ? owned->message : "unknown");
            e->report_failed();
        }
    }
    gst_message_unref(message);  // a sync handler that drops a message owns it
    return GST_BUS_DROP;
}

template <class F>
void connect(gpointer object, const char* signal, F callback, const EventsPtr& e) {
    g_signal_connect_data(object, signal, G_CALLBACK(callback), boxed(e), &destroy_boxed<EventsPtr>, GConnectFlags(0));
}

// Ends every DTLS association of the connection with its close_notify alert, which dtlsenc sends
// when its input ends, so that the viewer hears of the end before the transport goes silent.
void end_dtls(GstElement* webrtc) {
    auto each = [](GstIterator* it, auto f) {
        gst_iterator_foreach(
            it, [](const GValue* v, gpointer data) { (*static_cast<decltype(f)*>(data))(g_value_get_object(v)); }, &f);
        gst_iterator_free(it);
    };
    each(gst_bin_iterate_recurse(GST_BIN(webrtc)), [&each](gpointer object) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
        if (!factory || std::string_view(GST_OBJECT_NAME(factory)) != "dtlsenc") return;
        each(gst_element_iterate_sink_pads(GST_ELEMENT(object)),
             [](gpointer pad) { gst_pad_send_event(GST_PAD(pad), gst_event_new_eos()); });
    });
}

// ---- Tracks

constexpr const char* kVideoCaps = "video/x-h264,stream-format=byte-stream,alignment=au";

// Video packets leave at no more than two and a half times the highest bitrate the quality policy
// asks for, a few packets at once: a frame stays well inside its frame time while a key frame no
// longer lands on the relay's socket in one burst.
constexpr std::uint64_t kPacedBytesPerSecond = 12'000'000 / 8 * 5 / 2;
constexpr std::size_t kPacedBurstBytes = 16 * 1200;

// Holds each packet leaving `pad` until the pacer lets it go. The payloader hands a frame's packets
// over as one list; the list is sent on packet by packet so that each goes through the pacer.
void pace_packets(GstPad* pad) {
    auto pacer = std::make_unique<SendPacer>(kPacedBytesPerSecond, kPacedBurstBytes);
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
                auto& pacer = *static_cast<SendPacer*>(data);
                const auto wait =
                    pacer.delay_for(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)), SendPacer::Clock::now());
                if (wait > SendPacer::Clock::duration::zero()) std::this_thread::sleep_for(wait);
                return GST_PAD_PROBE_OK;
            }
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            if (!list) return GST_PAD_PROBE_OK;
            GstFlowReturn flow = GST_FLOW_OK;
            const guint n = gst_buffer_list_length(list);
            for (guint i = 0; i < n && flow == GST_FLOW_OK; ++i)
                flow = gst_pad_push(pad, gst_buffer_ref(gst_buffer_list_get(list, i)));
            gst_buffer_list_unref(list);
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = flow;
            return GST_PAD_PROBE_HANDLED;
        },
        pacer.release(), [](gpointer data) { delete static_cast<SendPacer*>(data); });
}
constexpr const char* kAudioCaps = "audio/x-opus,channel-mapping-family=0,channels=2,rate=48000";

class Track final : public TrackWriter {
public:
    Track(MediaKind kind, std::string id, std::string stream_id, std::uint32_t ssrc, GstElement* appsrc,
          GstElement* payloader, GstElement* queue)
        : kind_(kind), id_(std::move(id)), stream_id_(std::move(stream_id)), ssrc_(ssrc),
          appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), payloader_(GST_ELEMENT(gst_object_ref(payloader))),
          queue_(GST_ELEMENT(gst_object_ref(queue))),
          writer_(appsrc, kind == MediaKind::Video ? kVideoCaps : kAudioCaps,
                  kind == MediaKind::Video ? GstTrackWriter::Stamp::WriteTime : GstTrackWriter::Stamp::Durations) {}

    Task<TextResult<>> write_sample(MediaSample sample) override {
        if (!linked_) co_return fail("track has no negotiated sender");
        co_return writer_.push(std::move(sample));
    }

    // The stack turns the receiver's picture-loss and full-intra requests into upstream force-key-unit
    // events; they end at the appsrc, which has no encoder to pass them to.
    void on_key_frame_request(std::function<void()> handler) override {
        auto box = std::make_unique<std::function<void()>>(std::move(handler));
        PadPtr src(gst_element_get_static_pad(appsrc_.get(), "src"));
        if (!src) return;
        gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Track::upstream_event, box.release(),
                          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool has_sender() const override { return linked_; }

    MediaKind kind() const { return kind_; }
    const std::string& id() const { return id_; }
    const std::string& stream_id() const { return stream_id_; }
    std::uint32_t ssrc() const { return ssrc_; }
    bool linked() const { return linked_; }
    // What the stack calls the track in the descriptions it writes (its transceiver's name).
    const std::string& transceiver_name() const { return transceiver_name_; }

    // Binds the chain to the webrtcbin sink of the offer's section `mline`, sending `pt`; a video
    // track answers the playout-delay extension when the offer has it (`playout_delay_id`) and
    // writes "no delay" in it.
    TextResult<> attach(GstElement* webrtc, std::size_t mline, std::uint8_t pt, std::optional<std::uint8_t> playout_delay_id) {
        const std::string name = "sink_" + std::to_string(mline);
        PadPtr sink(gst_element_request_pad_simple(webrtc, name.c_str()));
        if (!sink) return fail("no sender for media section " + std::to_string(mline));
        g_object_set(sink.get(), "msid", stream_id_.c_str(), nullptr);
        GstWebRTCRTPTransceiver* raw = nullptr;
        g_object_get(sink.get(), "transceiver", &raw, nullptr);
        ObjectPtr<GstWebRTCRTPTransceiver> transceiver(raw);
        if (!transceiver) return fail("no transceiver for media section " + std::to_string(mline));
        const bool no_delay = kind_ == MediaKind::Video && playout_delay_id;
        std::string caps_text =
            kind_ == MediaKind::Video
                ? "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" + std::to_string(pt) +
                      ",packetization-mode=(string)1,ssrc=(uint)" + std::to_string(ssrc_)
                : "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=" + std::to_string(pt) +
                      ",encoding-params=(string)2,ssrc=(uint)" + std::to_string(ssrc_);
        if (no_delay) caps_text += ",extmap-" + std::to_string(*playout_delay_id) + "=(string)" + std::string(kPlayoutDelayUri);
        CapsPtr caps(gst_caps_from_string(caps_text.c_str()));
        g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                     caps.get(), nullptr);
        if (kind_ == MediaKind::Video) g_object_set(transceiver.get(), "do-nack", TRUE, nullptr);
        CharPtr transceiver_name(gst_object_get_name(GST_OBJECT(transceiver.get())));
        transceiver_name_ = transceiver_name ? transceiver_name.get() : "";
        g_object_set(payloader_.get(), "pt", guint(pt), nullptr);
        if (no_delay && !writes_no_delay_) {
            ObjectPtr<GstRTPHeaderExtension> ext(make_playout_delay_extension(*playout_delay_id));
            g_signal_emit_by_name(payloader_.get(), "add-extension", ext.get());
            writes_no_delay_ = true;
        }
        PadPtr src(gst_element_get_static_pad(queue_.get(), "src"));
        if (kind_ == MediaKind::Video && !paced_) {
            pace_packets(src.get());
            paced_ = true;
        }
        if (gst_pad_link(src.get(), sink.get()) != GST_PAD_LINK_OK)
            return fail("cannot link the track to media section " + std::to_string(mline));
        for (GstElement* e : {queue_.get(), payloader_.get(), appsrc_.get()}) gst_element_sync_state_with_parent(e);
        linked_ = true;
        return {};
    }

private:
    static GstPadProbeReturn upstream_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        const GstStructure* s = event ? gst_event_get_structure(event) : nullptr;
        if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && s && gst_structure_has_name(s, "GstForceKeyUnit"))
            (*static_cast<std::function<void()>*>(data))();
        return GST_PAD_PROBE_OK;
    }

    MediaKind kind_;
    std::string id_, stream_id_;
    std::uint32_t ssrc_;
    ElementPtr appsrc_, payloader_, queue_;
    GstTrackWriter writer_;
    std::atomic<bool> linked_{false};
    bool writes_no_delay_ = false;
    bool paced_ = false;
    std::string transceiver_name_;
};

// The answer names each track by its id ("msid:<stream> <track>", on its media and its
// retransmission SSRC alike); the stack writes its transceiver's name there.
std::string name_tracks(std::string sdp, const std::vector<std::shared_ptr<Track>>& tracks) {
    for (const auto& t : tracks) {
        if (!t->linked() || t->transceiver_name().empty()) continue;
        const std::string from = " msid:" + t->stream_id() + " " + t->transceiver_name();
        const std::string to = " msid:" + t->stream_id() + " " + t->id();
        for (auto pos = sdp.find(from); pos != std::string::npos; pos = sdp.find(from, pos + to.size())) {
            const auto end = pos + from.size();
            if (end < sdp.size() && sdp[end] != '\r' && sdp[end] != '\n') continue;  // another transceiver's longer name
            sdp.replace(pos, from.size(), to);
        }
    }
    return sdp;
}

std::uint32_t random_ssrc() {
    static std::mutex m;
    static std::mt19937 rng{std::random_device{}()};
    std::lock_guard lock(m);
    return std::uniform_int_distribution<std::uint32_t>(1, 0xfffffffeu)(rng);
}

// ---- The connection

class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(Runtime& runtime, ElementPtr pipeline, ElementPtr webrtc, EventsPtr events)
        : runtime_(runtime), pipeline_(std::move(pipeline)), webrtc_(std::move(webrtc)), events_(std::move(events)) {}

    ~GstPeerConnection() override {
        if (stopped_) return;
        events_->closed = true;
        if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        for (auto& c : events_->take_channels()) c->finish();
        // A connection let go without close() has ended all the same: its session must hear it.
        if (events_->state.exchange(PeerConnectionState::Closed) != PeerConnectionState::Closed)
            events_->peer.post(PeerConnectionState::Closed);
        events_->peer.close();
        events_->ice.close();
        events_->misc.close();
    }

    TextResult<std::shared_ptr<TrackWriter>> add_track(MediaKind kind, std::string_view track_id,
                                                      std::string_view stream_id) override {
        std::lock_guard lock(m_);
        if (closing_ || !pipeline_) return fail("the peer connection is closed");
        if (remote_set_) return fail("tracks are added before the remote description");
        const bool video = kind == MediaKind::Video;
        GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
        GstElement* payloader = gst_element_factory_make(video ? "rtph264pay" : "rtpopuspay", nullptr);
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        if (!appsrc || !payloader || !queue) {
            for (GstElement* e : {appsrc, payloader, queue})
                if (e) gst_object_unref(gst_object_ref_sink(e));
            return fail("cannot make the track's elements");
        }
        const std::uint32_t ssrc = random_ssrc();
        g_object_set(payloader, "ssrc", guint(ssrc), nullptr);
        if (video) g_object_set(payloader, "config-interval", -1, "aggregate-mode", 1 /* zero-latency */, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_.get()), appsrc, payloader, queue, nullptr);
        if (!gst_element_link_many(appsrc, payloader, queue, nullptr)) return fail("cannot link the track's elements");
        auto track = std::make_shared<Track>(kind, std::string(track_id), std::string(stream_id), ssrc, appsrc, payloader,
                                             queue);
        tracks_.push_back(track);
        return track;
    }

    TextResult<std::shared_ptr<DataChannel>> create_data_channel(std::string_view label,
                                                                 const DataChannelOptions& options) override {
        auto el = elements();
        if (!el) return fail("the peer connection is closed");
        StructurePtr init(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(options.ordered), nullptr));
        if (options.max_packet_lifetime_ms)
            gst_structure_set(init.get(), "max-packet-lifetime", G_TYPE_INT, int(*options.max_packet_lifetime_ms), nullptr);
        if (options.max_retransmits)
            gst_structure_set(init.get(), "max-retransmits", G_TYPE_INT, int(*options.max_retransmits), nullptr);
        const std::string name(label);
        GstWebRTCDataChannel* raw = nullptr;
        g_signal_emit_by_name(el->webrtc.get(), "create-data-channel", name.c_str(), init.get(), &raw);
        if (!raw) return fail("the data channel could not be created");
        ObjectPtr<GstWebRTCDataChannel> owned(raw);
        auto channel = events_->add_channel(owned.get());
        channel->activate();
        return std::shared_ptr<DataChannel>(channel);
    }

    Task<TextResult<>> set_remote_description(SessionDescription d) override {
        auto el = elements();
        if (!el) co_return fail("the peer connection is closed");
        if (auto ok = check_session_description(d.sdp); !ok) co_return fail(ok.error());
        const auto sections = offer_media_sections(d.sdp);
        std::vector<std::pair<std::shared_ptr<Track>, OfferMediaSection>> pairs;
        if (d.type == SdpType::Offer) {
            auto p = pair_tracks(sections);
            if (!p) co_return fail(p.error());
            pairs = std::move(*p);
        }
        auto desc = to_stack(d);
        if (!desc) co_return fail(desc.error());
        GstElement* webrtc = el->webrtc.get();
        GstWebRTCSessionDescription* raw = desc->get();
        auto r = co_await with_promise([webrtc, raw](GstPromise* p) {
            g_signal_emit_by_name(webrtc, "set-remote-description", raw, p);
        });
        if (!r) co_return fail(r.error());
        std::lock_guard lock(m_);
        if (d.type == SdpType::Offer) left_to_us_ = sections_left_to_us((*desc)->sdp);
        mids_.clear();
        for (const auto& s : sections) mids_.push_back(s.mid);
        bundle_mline_.reset();
        if (const auto tag = bundle_tag(d.sdp)) {
            const auto it = std::ranges::find(mids_, *tag);
            bundle_mline_ = it == mids_.end() ? 0 : std::size_t(it - mids_.begin());
        }
        for (auto& [track, section] : pairs) {
            if (auto ok = track->attach(webrtc, section.mline, *section.send_payload_type, section.playout_delay_id); !ok)
                co_return fail(ok.error());
        }
        remote_set_ = true;
        co_return TextResult<>{};
    }

    Task<TextResult<SessionDescription>> create_answer() override { return create("create-answer", "answer", SdpType::Answer); }
    Task<TextResult<SessionDescription>> create_offer() override { return create("create-offer", "offer", SdpType::Offer); }

    Task<TextResult<>> set_local_description(SessionDescription d) override {
        auto el = elements();
        if (!el) co_return fail("the peer connection is closed");
        DescriptionPtr desc;
        {
            std::lock_guard lock(m_);
            if (created_ && d.sdp == created_text_) desc.reset(gst_webrtc_session_description_copy(created_.get()));
        }
        if (!desc) {
            if (auto ok = check_session_description(d.sdp); !ok) co_return fail(ok.error());
            auto parsed = to_stack(d);
            if (!parsed) co_return fail(parsed.error());
            desc = std::move(*parsed);
        }
        GstElement* webrtc = el->webrtc.get();
        GstWebRTCSessionDescription* raw = desc.get();
        auto r = co_await with_promise([webrtc, raw](GstPromise* p) {
            g_signal_emit_by_name(webrtc, "set-local-description", raw, p);
        });
        if (!r) co_return fail(r.error());
        co_return TextResult<>{};
    }

    TextResult<> add_ice_candidate(const IceCandidateInit& c) override {
        auto el = elements();
        if (!el) return fail("the peer connection is closed");
        auto text = check_candidate_text(c.candidate);
        if (!text) return fail(text.error());
        std::size_t mline = 0;
        {
            std::lock_guard lock(m_);
            if (!remote_set_) return fail("remote description is not set");
            const auto by_mid = c.sdp_mid ? std::ranges::find(mids_, *c.sdp_mid) : mids_.end();
            if (by_mid != mids_.end()) {
                mline = std::size_t(by_mid - mids_.begin());
            } else if (c.sdp_mline_index) {
                mline = *c.sdp_mline_index;
                if (mline >= mids_.size()) return fail("sdpMLineIndex " + std::to_string(mline) + " is out of range");
            } else if (c.sdp_mid) {
                return fail("no media section with sdpMid \"" + *c.sdp_mid + "\"");
            }
            if (bundle_mline_) {
                // An offer that is not bundle-only gathers a transport per section until our answer
                // bundles them; the other sections' candidates name ports the viewer drops then. Handed
                // to our one transport, ICE could come up on one of them and the first DTLS flight
                // would be lost with it, a second late. A candidate naming no section is the tag's.
                const bool named = c.sdp_mid || c.sdp_mline_index;
                if (named && mline != *bundle_mline_) return {};
                mline = *bundle_mline_;
            }
        }
        g_signal_emit_by_name(el->webrtc.get(), "add-ice-candidate", guint(mline), text->c_str());
        return {};
    }

    Task<TextResult<>> close() override {
        if (closing_.exchange(true)) co_return TextResult<>{};
        events_->closed = true;
        events_->state = PeerConnectionState::Closed;
        auto channels = events_->take_channels();
        // Closing the channels first lets the viewer see them close before the transport goes.
        bool waiting = false;
        for (auto& c : channels) {
            if (c->ready_state() != DataChannelState::Open) continue;
            c->close();
            waiting = true;
        }
        if (waiting) {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            for (auto deadline = Clock::now() + 500ms; Clock::now() < deadline;) {
                if (std::ranges::all_of(channels, [](auto& c) { return c->ready_state() == DataChannelState::Closed; }))
                    break;
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        ElementPtr kept, kept_webrtc;
        {
            std::lock_guard lock(m_);
            kept.reset(GST_ELEMENT(gst_object_ref(pipeline_.get())));
            kept_webrtc.reset(GST_ELEMENT(gst_object_ref(webrtc_.get())));
        }
        GstElement* pipeline = kept.get();
        GstElement* webrtc = kept_webrtc.get();
        // The transport's close goes out before it stops: the viewer hears at once that the call has
        // ended instead of noticing the silence seconds later.
        co_await runtime_.run_blocking([webrtc] { end_dtls(webrtc); });
        const auto result = co_await runtime_.run_blocking([pipeline] { return gst_element_set_state(pipeline, GST_STATE_NULL); });
        stopped_ = true;
        {
            // The stack's threads end with its elements: nothing of them outlives the close.
            std::lock_guard lock(m_);
            pipeline_.reset();
            webrtc_.reset();
        }
        kept.reset();
        for (auto& c : channels) c->finish();
        events_->peer.post(PeerConnectionState::Closed);
        events_->ice.post(IceConnectionState::Closed);
        events_->peer.close();
        events_->ice.close();
        events_->misc.close();
        if (result == GST_STATE_CHANGE_FAILURE) co_return fail("the connection could not be stopped");
        co_return TextResult<>{};
    }

    PeerConnectionState connection_state() const override { return events_->state; }

    Task<LinkReport> link_report() override {
        auto el = elements();
        if (!el || closing_) co_return LinkReport{};
        std::vector<std::uint32_t> ssrcs;
        {
            std::lock_guard lock(m_);
            for (auto& t : tracks_)
                if (t->kind() == MediaKind::Video && t->linked()) ssrcs.push_back(t->ssrc());
        }
        GstElement* webrtc = el->webrtc.get();
        auto r = co_await with_promise([webrtc](GstPromise* p) {
            g_signal_emit_by_name(webrtc, "get-stats", nullptr, p);
        });
        if (!r) co_return LinkReport{};
        co_return read_link_report(r->get(), ssrcs);
    }

    void set_peer_state_handler(PeerStateHandler h) override { events_->set(&Events::on_peer, std::move(h)); }
    void set_ice_state_handler(IceStateHandler h) override { events_->set(&Events::on_ice, std::move(h)); }
    void set_local_candidate_handler(LocalCandidateHandler h) override { events_->set(&Events::on_candidate, std::move(h)); }
    void set_data_channel_handler(DataChannelHandler h) override { events_->set(&Events::on_channel, std::move(h)); }

private:
    using Pairs = std::vector<std::pair<std::shared_ptr<Track>, OfferMediaSection>>;

    // References of the caller's own to the elements while the connection is not closing; an
    // operation keeps them for as long as it runs, so close() can let go of its own meanwhile.
    struct Elements {
        ElementPtr pipeline;
        ElementPtr webrtc;
    };
    std::optional<Elements> elements() {
        std::lock_guard lock(m_);
        if (!pipeline_ || closing_) return std::nullopt;
        return Elements{ElementPtr(GST_ELEMENT(gst_object_ref(pipeline_.get()))),
                        ElementPtr(GST_ELEMENT(gst_object_ref(webrtc_.get())))};
    }

    // Each sendable section of the offer takes the first track of its kind not yet taken.
    TextResult<Pairs> pair_tracks(const std::vector<OfferMediaSection>& sections) {
        std::lock_guard lock(m_);
        Pairs pairs;
        std::vector<bool> taken(tracks_.size(), false);
        for (const auto& s : sections) {
            const bool video = s.media == "video";
            if ((!video && s.media != "audio") || s.rejected) continue;
            if (s.direction != SdpDirection::RecvOnly && s.direction != SdpDirection::SendRecv) continue;
            const MediaKind kind = video ? MediaKind::Video : MediaKind::Audio;
            for (std::size_t i = 0; i < tracks_.size(); ++i) {
                if (taken[i] || tracks_[i]->kind() != kind) continue;
                if (!s.send_payload_type)
                    return fail(video ? "the offer's video section " + s.mid + " has no H.264 format with packetization-mode=1"
                                      : "the offer's audio section " + s.mid + " has no Opus format");
                taken[i] = true;
                pairs.emplace_back(tracks_[i], s);
                break;
            }
        }
        return pairs;
    }

    Task<TextResult<SessionDescription>> create(const char* signal, const char* field, SdpType type) {
        auto el = elements();
        if (!el) co_return fail("the peer connection is closed");
        GstElement* webrtc = el->webrtc.get();
        auto r = co_await with_promise([webrtc, signal](GstPromise* p) { g_signal_emit_by_name(webrtc, signal, nullptr, p); });
        if (!r) co_return fail(r.error());
        auto desc = description_in(r->get(), field);
        if (!desc) co_return fail(desc.error());
        std::lock_guard lock(m_);
        if (type == SdpType::Answer) answer_passive((*desc)->sdp, left_to_us_);
        std::string text = name_tracks(sdp_text(desc->get()), tracks_);
        created_text_ = text;
        created_ = std::move(*desc);
        co_return SessionDescription{type, std::move(text)};
    }

    Runtime& runtime_;
    ElementPtr pipeline_;
    ElementPtr webrtc_;
    EventsPtr events_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> stopped_{false};
    std::mutex m_;
    std::vector<std::shared_ptr<Track>> tracks_;
    std::vector<std::string> mids_;
    bool remote_set_ = false;
    std::optional<std::size_t> bundle_mline_;  // the section whose transport a bundled session uses
    std::vector<bool> left_to_us_;             // the remote offer's sections that say "actpass"
    DescriptionPtr created_;
    std::string created_text_;
};

void init_gstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The elements the layer makes: webrtcbin makes the ICE, DTLS, SRTP and SCTP ones inside it.
constexpr const char* kStackElements[] = {"webrtcbin", "appsrc", "queue", "rtph264pay", "rtpopuspay", "nicesrc",
                                          "nicesink", "dtlsenc", "dtlsdec", "srtpenc", "sctpenc"};

}  // namespace

std::optional<std::string> missing_element() {
    init_gstreamer();
    for (const char* name : kStackElements) {
        ObjectPtr<GstElementFactory> f(gst_element_factory_find(name));
        if (!f) return std::string(name);
    }
    return std::nullopt;
}

void preload() {
    init_gstreamer();
    for (const char* name : kStackElements) {
        if (GstElement* e = gst_element_factory_make(name, nullptr)) gst_object_unref(gst_object_ref_sink(e));
    }
}

TextResult<std::shared_ptr<PeerConnection>> create_peer_connection(Runtime& runtime, const StackIceConfig& ice,
                                                                   const std::vector<std::string>& local_addresses,
                                                                   std::chrono::milliseconds setup_limit) {
    init_gstreamer();
    ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) return fail("webrtcbin is not available");
    ElementPtr webrtc_ref(GST_ELEMENT(gst_object_ref_sink(webrtc)));
    gst_bin_add(GST_BIN(pipeline.get()), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (ice.stun_server) g_object_set(webrtc, "stun-server", ice.stun_server->c_str(), nullptr);
    for (const auto& turn : ice.turn_servers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
        if (!added) return fail("a TURN server was refused");
    }
    GstWebRTCICE* ice_agent = nullptr;
    g_object_get(webrtc, "ice-agent", &ice_agent, nullptr);
    ObjectPtr<GstWebRTCICE> ice_owner(ice_agent);
    NiceAgent* raw_agent = nullptr;
    if (ice_agent) g_object_get(ice_agent, "agent", &raw_agent, nullptr);
    if (!raw_agent) return fail("the ICE agent is not available");
    GObjectPtr<NiceAgent> agent(raw_agent);
    for (const auto& a : local_addresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, a.c_str()) || !nice_agent_add_local_address(agent.get(), &address))
            return fail("invalid local ICE address \"" + a + "\"");
    }
    // The peer is judged by ICE consent: keepalives become binding requests that must be answered,
    // and a selected pair that gets no answer for libnice's keepalive time-out (50 s) fails its
    // component, which fails the connection. (webrtcbin makes the agent without RFC 7675 consent
    // freshness, which can only be chosen when an agent is made.)
    g_object_set(agent.get(), "keepalive-conncheck", TRUE, nullptr);

    auto events = std::make_shared<Events>(runtime);
    connect(webrtc, "on-ice-candidate", on_ice_candidate, events);
    connect(webrtc, "notify::connection-state", on_connection_state, events);
    connect(agent.get(), "component-state-changed", on_nice_component_state, events);
    connect(webrtc, "notify::ice-gathering-state", on_gathering_state, events);
    connect(webrtc, "on-data-channel", on_data_channel, events);
    ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), on_bus_message, boxed(events), [](gpointer d) { destroy_boxed<EventsPtr>(d); });

    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return fail("the WebRTC pipeline could not start");
    }
    // Each queue's consumer keeps the events (and so the handlers) until the queue has delivered its
    // last event: the Closed that close() queues must reach the session even when the connection is
    // let go the moment close() returns, since that is what ends the session's capture. The queues
    // end with close() or the connection's destructor, so this holds nothing beyond the connection.
    // Once a queue has delivered its last event, its handlers are dropped: they hold the session's
    // objects, the connection among them.
    auto drop = [events](auto member) { return [events, member] { events->set(member, {}); }; };
    events->peer.start(runtime, [events](PeerConnectionState s) { return deliver_peer_state(events, s); },
                       drop(&Events::on_peer));
    events->ice.start(runtime, [events](IceConnectionState s) { return deliver_ice_state(events, s); },
                      drop(&Events::on_ice));
    events->misc.start(runtime, [events](MiscEvent m) { return deliver_misc(events, std::move(m)); }, [events] {
        events->set(&Events::on_candidate, {});
        events->set(&Events::on_channel, {});
    });
    runtime.spawn(watch_setup(events, setup_limit));
    return std::make_shared<GstPeerConnection>(runtime, std::move(pipeline), std::move(webrtc_ref), std::move(events));
}

}  // namespace ovra::gst
