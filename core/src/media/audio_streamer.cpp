/*
 * Sound passes from the device callback to the track through one queue. The callback turns each
 * buffer into a 16-bit chunk and queues it, and audio_track_writer makes the chunks stereo,
 * resamples them and encodes them in fixed frames. start_audio_capture makes the first opening and
 * spawns write_captured_sound, which alternates between running one writer and reopening a lost
 * capture. Opening the device blocks, so it runs on the blocking pool while the rest are
 * coroutines. Track and encoder are shared by successive openings, but the queue, failure flag,
 * resampler position and leftover samples belong to one opening.
 */
#include "media/audio_streamer.hpp"

#include "engine/panic.hpp"

#include <opus/opus.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

namespace ovra {

namespace {

using namespace std::chrono_literals;

// NaN is handled first because std::clamp would let it through and converting it to an integer is
// undefined. After clamping every value fits, so 40000.0 gives 32767 and -0.7 gives 0.
std::int16_t clamp_to_i16(double v) noexcept {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));  // conversion truncates
}

}  // namespace

void OpusEncoderDeleter::operator()(OpusEncoder* e) const noexcept { opus_encoder_destroy(e); }

TextResult<AudioStreamer> AudioStreamer::create(std::shared_ptr<TrackWriter> track) {
    int err = OPUS_OK;
    // The rate and channel count must agree with what StereoResampler produces and with the frame
    // size given to opus_encode.
    OpusEncoder* raw = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    if (err != OPUS_OK || !raw) {
        if (raw) opus_encoder_destroy(raw);
        return std::unexpected("Failed to create Opus encoder: opus_encoder_create failed: " +
                               std::string(opus_strerror(err)) + " (" + std::to_string(err) + ")");
    }
    return AudioStreamer{std::move(track), std::make_shared<Guarded<OpusEncoderPtr>>(OpusEncoderPtr(raw))};
}

// The clamp comes before the conversion because an out-of-range float to integer conversion is
// undefined. For example 0.5 becomes 16383.5 and then 16383, while -1.5 becomes -49150.5 and is
// held at -32768.
PcmChunk f32_to_i16(std::span<const float> samples) {
    PcmChunk out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float s = samples[i] * 32767.0f;
        out[i] = std::isnan(s) ? 0 : static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
    }
    return out;
}

std::vector<std::int16_t> to_stereo(std::span<const std::int16_t> samples, std::uint16_t channels) {
    // A channel count of 0 is taken as mono, which also keeps the division below defined. Seven
    // samples at 3 channels give 2 frames: samples 0 and 1, then 3 and 4, with the seventh
    // dropped.
    const std::size_t c = std::max<std::uint16_t>(channels, 1);
    const std::size_t frames = samples.size() / c;
    std::vector<std::int16_t> out(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        out[2 * f] = samples[f * c];
        out[2 * f + 1] = samples[f * c + (c >= 2 ? 1 : 0)];
    }
    return out;
}

// Frame 0 is the last frame of the previous chunk (silence at first), so interpolation can cross
// the chunk boundary. At 24000 Hz a chunk of two frames A, B has limit 96000 and gives four frames
// at positions 0, 24000, 48000 and 72000: the carried frame, halfway to A, A, and halfway to B. B
// itself comes out with the next chunk.
void StereoResampler::push(std::span<const std::int16_t> stereo, std::vector<std::int16_t>& out) {
    if (rate_ == 48000) {
        out.insert(out.end(), stereo.begin(), stereo.end());
        return;
    }
    const std::size_t frames = stereo.size() / 2;
    const std::size_t n = frames + 1;  // the carried frame, then this chunk's frames
    auto left = [&](std::size_t i) -> double { return i == 0 ? carried_l_ : stereo[2 * (i - 1)]; };
    auto right = [&](std::size_t i) -> double { return i == 0 ? carried_r_ : stereo[2 * (i - 1) + 1]; };
    // position = position_num_ / 48000 frames, advanced by rate / 48000 per output frame.
    const std::int64_t limit = static_cast<std::int64_t>(n - 1) * 48000;
    // The strict bound keeps i + 1 at or below n - 1, the last frame available. An empty chunk has
    // limit 0 and produces nothing.
    while (position_num_ < limit) {
        const auto i = static_cast<std::size_t>(position_num_ / 48000);
        const double t = static_cast<double>(position_num_ % 48000) / 48000.0;
        out.push_back(clamp_to_i16(left(i) + t * (left(i + 1) - left(i))));
        out.push_back(clamp_to_i16(right(i) + t * (right(i + 1) - right(i))));
        position_num_ += rate_;
    }
    // Rebases the position on this chunk's last frame, which becomes frame 0 next time. At rates
    // above 48000 the remainder can span whole frames: at 96000 Hz a one-frame chunk leaves 48000,
    // so the next one-frame chunk yields no output.
    position_num_ -= limit;
    // An empty chunk must leave the carried frame as it was, since the position still refers to
    // it.
    if (frames > 0) {
        carried_l_ = stereo[2 * (frames - 1)];
        carried_r_ = stereo[2 * (frames - 1) + 1];
    }
}

Task<WriterEnd> audio_track_writer(std::unique_ptr<AudioStream> stream, Channel<PcmChunk>::Receiver chunks,
                                   double device_rate, std::uint16_t channels, std::shared_ptr<TrackWriter> track,
                                   std::shared_ptr<Guarded<OpusEncoderPtr>> encoder,
                                   std::shared_ptr<std::atomic<bool>> session_running,
                                   std::shared_ptr<const std::atomic<bool>> stream_failed) {
    const std::uint16_t c = channels == 0 ? 1 : channels;
    StereoResampler resampler(static_cast<std::uint32_t>(std::lround(device_rate)));
    std::vector<std::int16_t> pending;
    pending.reserve(4096);
    WriterEnd end = WriterEnd::SessionEnded;
    for (;;) {
        // The session flag is looked at before the failure flag, so a stream that fails while the
        // session is closing does not lead to a reopening.
        if (!session_running->load()) break;
        if (stream_failed && stream_failed->load()) {
            end = WriterEnd::CaptureLost;
            break;
        }
        // Loopback delivers nothing in silence: wait a bounded time so that the end of the session
        // (or of the stream) is noticed even then.
        auto next = co_await chunks.recv_for(kAudioQueueWait);
        // The outer empty result means the wait timed out; going round again rereads both flags.
        // An empty inner value means the queue is closed.
        if (!next) continue;
        auto& chunk = *next;
        if (!chunk) {  // the capture side is gone and everything is drained
            end = session_running->load() ? WriterEnd::CaptureLost : WriterEnd::SessionEnded;
            break;
        }
        if (!session_running->load()) break;

        // Chunk sizes need not match the Opus frame, so samples collect in pending. At 44100 Hz a
        // chunk of 441 frames becomes 480 frames, or 960 samples, so two such chunks fill one
        // packet.
        resampler.push(to_stereo(*chunk, c), pending);
        std::size_t taken = 0;
        while (pending.size() - taken >= kOpusFrameSamples) {
            std::vector<std::uint8_t> packet(kOpusMaxPacket);
            // The lock is held to the end of this pass, so it covers the track write as well as
            // the encoding.
            auto enc = co_await encoder->lock();
            // opus_encode counts samples per channel, hence 1920 / 2 = 960.
            const opus_int32 bytes = opus_encode(enc->get(), pending.data() + taken, kOpusFrameSamples / 2,
                                                 packet.data(), static_cast<opus_int32>(packet.size()));
            // Advanced before the error check, so a frame that fails to encode is skipped;
            // otherwise the loop would retry it forever.
            taken += kOpusFrameSamples;
            if (bytes < 0) continue;  // the frame is lost
            packet.resize(static_cast<std::size_t>(bytes));
            // A named sample: GCC 12 mishandles aggregate temporaries inside co_await expressions.
            MediaSample sample{std::move(packet), 20ms};
            auto written = co_await track->write_sample(std::move(sample));
            (void)written;
        }
        // Erased once per chunk rather than once per packet, to move the remainder only once.
        // Fewer than 1920 samples stay for the next chunk, and whatever is left when the writer
        // ends is discarded.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    stream.reset();  // stops the capture before the queue goes
    co_return end;
}

namespace {

// One opening of the loopback capture: the playing stream, its queue and format, and the flag its
// error callback sets.
struct LoopbackCapture {
    std::unique_ptr<AudioStream> stream;
    Channel<PcmChunk>::Receiver chunks;
    AudioConfig config;
    // Shared because both the stream's error callback and the writer hold it.
    std::shared_ptr<std::atomic<bool>> failed;
};

// Blocking: the default output device's loopback stream, playing.
TextResult<LoopbackCapture> open_loopback_capture(AudioHost* host) {
    auto device = host ? host->default_output_device() : nullptr;
    if (!device) return std::unexpected(std::string("No default output device available for WASAPI loopback"));
    auto config = device->default_output_config();
    if (!config) return std::unexpected("Failed to get default output config: " + config.error());
    // The name is used only in the log line, so failing to read it does not stop the opening.
    auto name = device->name();
    std::cout << "[Audio] WASAPI Loopback device: " << (name ? *name : std::string()) << ", sample_rate: "
              << config->sample_rate << ", channels: " << config->channels << std::endl;

    // Unbounded, so a slow encoder or track makes the queue grow instead of making the capture
    // callback wait or lose chunks for lack of room.
    auto made = Channel<PcmChunk>::make(Channel<PcmChunk>::unbounded);
    Channel<PcmChunk>::Sender tx = std::move(made.first);
    SampleCallback on_samples;
    if (config->format == SampleFormat::I16) {
        on_samples = I16SampleCallback([tx](std::span<const std::int16_t> s) { (void)tx.try_send(PcmChunk(s.begin(), s.end())); });
    } else {
        // Float, and any other native format, which the server converts to float for us.
        on_samples = F32SampleCallback([tx](std::span<const float> s) { (void)tx.try_send(f32_to_i16(s)); });
    }
    tx.reset();  // the stream's callback holds the only sending end
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto on_error = [failed](const std::string& e) {
        std::cerr << "[Audio] an error occurred on stream: " << e << std::endl;
        failed->store(true);
    };
    auto stream = device->build_loopback_stream(*config, std::move(on_samples), on_error);
    if (!stream) return std::unexpected("Failed to build input stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) {
        stream->reset();
        return std::unexpected("Failed to play stream: " + played.error());
    }
    return LoopbackCapture{std::move(*stream), std::move(made.second), *config, failed};
}

// Opens the capture on the blocking pool and waits for it at most kAudioOpenLimit. An opening that
// ends later is dropped (and its stream stopped) on the blocking thread.
Task<TextResult<LoopbackCapture>> open_capture(asio::any_io_executor blocking, std::shared_ptr<AudioHost> host) {
    // One slot is enough: the task sends a single result, and it fits even if nobody is waiting at
    // that moment.
    auto made = Channel<TextResult<LoopbackCapture>>::make(1);
    // The task owns its share of the host, so the host outlives an opening that continues after
    // the caller has given up.
    asio::post(blocking, [host = std::move(host), tx = std::move(made.first)]() mutable {
        try {
            (void)tx.try_send(open_loopback_capture(host.get()));
        } catch (...) {
            report_task_panic(std::current_exception());
        }
    });
    auto opened = co_await made.second.recv_for(kAudioOpenLimit);
    // Covers both a timeout and a queue closed without a result, as when the opening threw, so
    // both give this text. An error returned by open_loopback_capture passes through below with
    // its own text.
    if (!opened || !*opened)
        co_return std::unexpected("the sound server did not answer within " + std::to_string(kAudioOpenLimit.count()) + " s");
    co_return std::move(**opened);
}

// Waits `period` in steps of kAudioQueueWait; false as soon as the session has ended.
Task<bool> pause_while_running(std::chrono::milliseconds period, const std::atomic<bool>& running) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A period of 250 ms is waited as 100, 100 and 50, with the flag read before each step.
    for (auto left = period; left > 0ms; left -= kAudioQueueWait) {
        if (!running.load()) co_return false;
        timer.expires_after(std::min<std::chrono::milliseconds>(left, kAudioQueueWait));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return running.load();
}

// The writer of each opening in turn: a lost capture is opened again, after a pause that doubles with
// every failed attempt, until the session ends.
Task<> write_captured_sound(LoopbackCapture capture, std::shared_ptr<TrackWriter> track,
                            std::shared_ptr<Guarded<OpusEncoderPtr>> encoder, std::shared_ptr<AudioHost> host,
                            asio::any_io_executor blocking, std::shared_ptr<std::atomic<bool>> running) {
    for (;;) {
        // The stream and queue are moved out, so capture must be refilled at the bottom of the
        // loop before the next pass.
        const WriterEnd end = co_await audio_track_writer(std::move(capture.stream), std::move(capture.chunks),
                                                          static_cast<double>(capture.config.sample_rate),
                                                          capture.config.channels, track, encoder, running, capture.failed);
        if (end == WriterEnd::SessionEnded) co_return;
        std::optional<LoopbackCapture> reopened;
        // The pauses run 1, 2, 4, 8, 16 and then 30 seconds. They start again at 1 second for each
        // new loss, and continue below still passes through the doubling.
        for (std::chrono::milliseconds pause = kAudioReopenFirst; !reopened;
             pause = std::min<std::chrono::milliseconds>(pause * 2, kAudioReopenMost)) {
            if (!co_await pause_while_running(pause, *running)) co_return;
            auto opened = co_await open_capture(blocking, host);
            // The session may have ended during the opening; returning here drops a capture that
            // was just opened, without logging it.
            if (!running->load()) co_return;
            if (!opened) {
                std::cerr << "[Audio] Failed to reopen audio capture: " << opened.error() << std::endl;
                continue;
            }
            reopened = std::move(*opened);
        }
        std::cout << "[Audio] Audio capture reopened" << std::endl;
        capture = std::move(*reopened);
    }
}

}  // namespace

Task<> start_audio_capture(const AudioStreamer& streamer, std::shared_ptr<AudioHost> host, asio::any_io_executor blocking,
                           std::shared_ptr<std::atomic<bool>> /*capture_active: sound flows from the start*/,
                           std::shared_ptr<std::atomic<bool>> session_running) {
    std::cout << "[Audio] Starting Windows audio capture via WASAPI Loopback..." << std::endl;
    auto opened = co_await open_capture(blocking, host);
    // Only a capture that once ran is reopened; a first opening that fails is not retried.
    if (!opened) {
        std::cerr << "[Audio] Failed to start audio streamer: " << opened.error() << std::endl;
        co_return;
    }
    // The writer outlives this call, so it gets its own shares of the track and encoder rather
    // than the streamer reference. Nobody awaits it, so the completion handler is where its
    // exceptions are reported.
    asio::co_spawn(co_await asio::this_coro::executor,
                   write_captured_sound(std::move(*opened), streamer.track, streamer.encoder, std::move(host),
                                        std::move(blocking), std::move(session_running)),
                   [](std::exception_ptr e) {
                       if (e) report_task_panic(e);
                   });
}

}  // namespace ovra
