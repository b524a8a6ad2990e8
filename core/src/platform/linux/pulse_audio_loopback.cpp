// PulseAudio back-end of the audio loopback facility. Each device holds one connection (a threaded
// main loop and a context, never auto-spawning a server); its streams keep that connection alive.
// The loopback stream records the default sink's monitor source with a 10 ms fragment size so that
// sound is delivered in small pieces instead of the server's default of seconds. Every wait for the
// server (connecting, a query, starting the stream) gives up after kServerAnswerLimit: a server that
// accepts the connection and never answers holds the caller's thread no longer than that.
#include "platform/audio_loopback.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace ovra {

namespace {

using namespace std::chrono_literals;

// Captures what the default output is playing, as samples pushed to a callback. Control runs from
// host to device to stream: the host connects and makes two queries, the device keeps a copy of
// the answers, and the stream records from the monitor source they name. PulseAudio runs its
// callbacks on the loop thread with the loop lock held; callers take the same lock and sleep in
// pa_threaded_mainloop_wait, which releases it until a callback signals. A signal says just that
// something changed, so waiters test their condition again after waking. Streams and connections
// must be torn down from a thread other than the loop's.
constexpr pa_usec_t kServerAnswerLimit = 10 * PA_USEC_PER_SEC;

// The context keeps just its latest error, so read it under the loop lock, straight after the
// failure.
std::string pa_error_text(pa_context* c) { return pa_strerror(pa_context_errno(c)); }

// A limit on one wait for the server, armed on the context's main loop; made and destroyed with the
// loop lock held. passed() turns true once the limit has passed (the waiter is woken then).
class AnswerLimit {
public:
    AnswerLimit(pa_context* c, pa_threaded_mainloop* loop) : loop_(loop) {
        // The event keeps a raw pointer to this object, which is why copying is deleted and the
        // destructor frees the event before the object goes.
        event_ = pa_context_rttime_new(c, pa_rtclock_now() + kServerAnswerLimit, &AnswerLimit::expired, this);
        api_ = pa_threaded_mainloop_get_api(loop);
    }
    ~AnswerLimit() {
        if (event_) api_->time_free(event_);
    }
    AnswerLimit(const AnswerLimit&) = delete;
    AnswerLimit& operator=(const AnswerLimit&) = delete;
    bool passed() const { return passed_; }

private:
    static void expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* me = static_cast<AnswerLimit*>(self);
        me->passed_ = true;
        // Without this signal a waiter whose server stays silent would sleep on and never look at
        // passed_.
        pa_threaded_mainloop_signal(me->loop_, 0);
    }
    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_ = nullptr;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;  // written and read under the loop lock
};

class Connection {
public:
    static std::shared_ptr<Connection> open() {
        // The constructor is private, which rules out make_shared. When connect() fails half-way,
        // dropping conn runs the destructor, which copes with a missing loop or context.
        auto conn = std::shared_ptr<Connection>(new Connection());
        return conn->connect() ? conn : nullptr;
    }
    ~Connection() {
        // Stopping joins the loop thread, so the caller must not hold the loop lock. After it no
        // callback can run, and the context can be released without locking; the loop goes last
        // because the context uses its API.
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return ctx_; }

    // Runs an operation started under the loop lock to completion, or cancels it when the server
    // does not answer in time; the lock is held by the caller.
    void wait(pa_operation* op) {
        // A request that could not be started arrives here as null. The caller notices because its
        // result fields keep their initial values.
        if (!op) return;
        AnswerLimit limit(ctx_, loop_);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !limit.passed()) pa_threaded_mainloop_wait(loop_);
        // Cancelling guarantees that the callback will not run later, when the caller's stack data
        // it points to is gone.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
    }

private:
    Connection() = default;
    bool connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "ovra sound capture");
        if (!ctx_) return false;
        // Stays installed after connecting, so a connection lost later also wakes threads sleeping
        // in wait() or play().
        pa_context_set_state_callback(
            ctx_, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            loop_);
        // The loop thread is not running yet, so the calls up to here need no lock.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        pa_threaded_mainloop_lock(loop_);
        pa_context_state_t state;
        {
            // The inner scope destroys the limit, and with it the timer event, before the lock is
            // released.
            AnswerLimit limit(ctx_, loop_);
            // The state is read before the limit is tested, so a context that becomes ready just
            // as time runs out still counts as connected.
            while ((state = pa_context_get_state(ctx_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !limit.passed())
                pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
        return state == PA_CONTEXT_READY;
    }
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

// Filled by the sink query's callback. The strings are copies, because the server's info structure
// is valid only during that callback.
struct SinkFacts {
    bool found = false;
    std::string description;
    pa_sample_spec spec{};
    std::string monitor;
};

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* l) : l_(l) { pa_threaded_mainloop_lock(l_); }
    ~Lock() { pa_threaded_mainloop_unlock(l_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* l_;
};

class PulseStream final : public AudioStream {
public:
    // Takes over the caller's reference to the stream. Must run under the loop lock; the callbacks
    // are in place before play() connects, so no early state change is missed.
    PulseStream(std::shared_ptr<Connection> conn, pa_stream* s, std::string source, SampleCallback on_samples,
                StreamErrorCallback on_error, std::uint32_t fragment_bytes)
        : conn_(std::move(conn)), stream_(s), source_(std::move(source)), on_samples_(std::move(on_samples)),
          on_error_(std::move(on_error)), fragment_bytes_(fragment_bytes) {
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    }
    ~PulseStream() override {
        {
            Lock lock(conn_->loop());
            // Clearing the callbacks first means that the disconnect, or data still queued, cannot
            // reach a half-destroyed object.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        // Must stay outside the locked scope: the last reference joins the loop thread, which
        // would deadlock if this thread still held the lock.
        conn_.reset();  // stops the loop thread when this was the last user
    }

    // Returns once the server has started the stream or refused it. Samples may reach the callback
    // before this returns, since waiting releases the lock. A stream that fails while starting is
    // reported twice: through on_error_ and in the result.
    TextResult<> play() override {
        Lock lock(conn_->loop());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = fragment_bytes_;
        // ADJUST_LATENCY makes the server tune the source's latency to fragsize; DONT_MOVE ties
        // the stream to this monitor, so it does not follow a later change of default sink.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0)
            return std::unexpected(pa_error_text(conn_->context()));
        AnswerLimit limit(conn_->context(), conn_->loop());
        pa_stream_state_t state;
        while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING && !limit.passed())
            pa_threaded_mainloop_wait(conn_->loop());
        // Still creating means that the limit passed. That sets no error on the context, hence the
        // fixed text.
        if (state == PA_STREAM_CREATING) return std::unexpected(std::string("the sound server did not answer"));
        if (state != PA_STREAM_READY) return std::unexpected(pa_error_text(conn_->context()));
        return {};
    }

private:
    static void on_state(pa_stream* s, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        pa_threaded_mainloop_signal(me->conn_->loop(), 0);
        // on_error_ runs on the loop thread under the lock, so it must not destroy the stream or
        // call play().
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && me->on_error_) me->on_error_(pa_error_text(me->conn_->context()));
    }
    static void on_read(pa_stream* s, std::size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // A failed size query gives (size_t)-1, which passes this test; the peek then fails and
        // ends the loop.
        while (pa_stream_readable_size(s) > 0) {
            // Zero bytes means that the buffer is empty, and there is then no fragment to drop.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data) me->deliver(data, bytes);  // a hole (no data) is skipped
            // Releases the fragment, holes included, and makes its memory invalid: a sample
            // callback must copy what it wants to keep.
            pa_stream_drop(s);
        }
    }
    // Spans count single interleaved samples, not frames: 3840 bytes of stereo float give 960
    // values, or 480 frames.
    void deliver(const void* data, std::size_t bytes) {
        if (auto* i16 = std::get_if<I16SampleCallback>(&on_samples_)) {
            (*i16)(std::span(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)));
        } else if (auto* f32 = std::get_if<F32SampleCallback>(&on_samples_)) {
            (*f32)(std::span(static_cast<const float*>(data), bytes / sizeof(float)));
        }
    }

    std::shared_ptr<Connection> conn_;
    pa_stream* stream_;
    std::string source_;
    SampleCallback on_samples_;
    StreamErrorCallback on_error_;
    std::uint32_t fragment_bytes_;
};

class PulseDevice final : public AudioDevice {
public:
    PulseDevice(std::shared_ptr<Connection> conn, SinkFacts sink) : conn_(std::move(conn)), sink_(std::move(sink)) {}

    TextResult<std::string> name() override { return sink_.description; }

    TextResult<AudioConfig> default_output_config() override {
        AudioConfig c;
        c.sample_rate = sink_.spec.rate;
        c.channels = sink_.spec.channels;
        // Describes the sink's own format; formats other than these two, big-endian variants
        // included, become Other.
        switch (sink_.spec.format) {
            case PA_SAMPLE_S16LE: c.format = SampleFormat::I16; break;
            case PA_SAMPLE_FLOAT32LE: c.format = SampleFormat::F32; break;
            default: c.format = SampleFormat::Other; break;
        }
        return c;
    }

    TextResult<std::unique_ptr<AudioStream>> build_loopback_stream(const AudioConfig& config, SampleCallback on_samples,
                                                                    StreamErrorCallback on_error) override {
        pa_sample_spec spec{};
        // The callback's type decides the format and config.format is not consulted; the server
        // converts when the sink differs.
        spec.format = std::holds_alternative<I16SampleCallback>(on_samples) ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
        spec.rate = config.sample_rate;
        spec.channels = static_cast<std::uint8_t>(config.channels);
        // Refuses, among others, a zero rate or zero channels before a stream is made.
        if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string("invalid sample specification"));
        Lock lock(conn_->loop());
        pa_stream* s = pa_stream_new(conn_->context(), "ovra loopback", &spec, nullptr);
        if (!s) return std::unexpected(pa_error_text(conn_->context()));
        // 10 ms in bytes: 48000 Hz stereo float is 384000 bytes a second, so 3840.
        const auto fragment = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
        return std::unique_ptr<AudioStream>(std::make_unique<PulseStream>(conn_, s, sink_.monitor, std::move(on_samples),
                                                                          std::move(on_error), fragment));
    }

private:
    std::shared_ptr<Connection> conn_;
    SinkFacts sink_;
};

class PulseHost final : public AudioHost {
public:
    std::unique_ptr<AudioDevice> default_output_device() override {
        auto conn = Connection::open();
        if (!conn) return nullptr;
        SinkFacts sink;
        {
            // conn is declared outside this scope, so on an early return the lock is released
            // before the connection is torn down.
            Lock lock(conn->loop());
            struct Query {
                Connection* conn;
                std::string default_sink;
                SinkFacts* sink;
            } q{conn.get(), {}, &sink};
            conn->wait(pa_context_get_server_info(
                conn->context(),
                [](pa_context*, const pa_server_info* info, void* p) {
                    auto* q = static_cast<Query*>(p);
                    if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
                    pa_threaded_mainloop_signal(q->conn->loop(), 0);
                },
                &q));
            if (q.default_sink.empty()) return nullptr;
            // Needs the name from the first query, so the two run in turn. The callback comes once
            // with the sink and again with eol set; the first signal wakes wait(), which sleeps on
            // because the operation is still running.
            conn->wait(pa_context_get_sink_info_by_name(
                conn->context(), q.default_sink.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* p) {
                    auto* q = static_cast<Query*>(p);
                    if (info && !eol) {
                        q->sink->found = true;
                        q->sink->description = info->description ? info->description : "";
                        q->sink->spec = info->sample_spec;
                        q->sink->monitor = info->monitor_source_name ? info->monitor_source_name : "";
                    }
                    pa_threaded_mainloop_signal(q->conn->loop(), 0);
                },
                &q));
        }
        // Covers an unanswered query, a sink that vanished between the queries, and a sink without
        // a monitor to record.
        if (!sink.found || sink.monitor.empty()) return nullptr;
        return std::make_unique<PulseDevice>(std::move(conn), std::move(sink));
    }
};

}  // namespace

std::shared_ptr<AudioHost> default_audio_host() { return std::make_shared<PulseHost>(); }

}  // namespace ovra
