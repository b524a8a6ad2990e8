// Audio capture-to-packet latency: a tone starts after silence in the default sink; we time from the
// moment its first samples are handed to the server until (a) our loopback path writes the first
// Opus packet that carries it and (b), as the reference in the same run, a plain record stream on the
// sink's monitor returns the first loud samples. Reports the medians and their difference and ratio.
//   bench_media_audio [trials]        (needs a PulseAudio server, e.g. inside scripts/ci-env)
#include "media/audio_streamer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <opus/opus.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace ovra;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Holds steady_clock ticks for the start of the current tone, with 0 meaning not stamped yet. The
// measuring functions reset it, the player thread sets it, and both detectors ignore loud samples
// while it is 0.
std::atomic<Clock::rep> tone_start{0};

// Writes silence, then (when asked) a loud tone, through a low-latency playback stream.
class Player {
public:
    Player() {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        // The second field is the target buffer length: 48000 * 4 / 100 = 1920 bytes, which is 10
        // ms of 4-byte stereo frames. Each -1 leaves that choice to the server.
        pa_buffer_attr attr{std::uint32_t(-1), 48000 * 4 / 100, std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1)};
        int err = 0;
        s_ = pa_simple_new(nullptr, "bench tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, &attr, &err);
        if (!s_) std::exit(1);
        // Started in the constructor body because stop_ and beep_ are declared after thread_ and
        // must be initialised before run() reads them.
        thread_ = std::thread([this] { run(); });
    }
    ~Player() {
        // The thread must be joined before the stream is freed, since run() may still be inside a
        // write on it.
        stop_ = true;
        thread_.join();
        pa_simple_free(s_);
    }
    void beep() { beep_ = true; }
    void quiet() { beep_ = false; }

private:
    void run() {
        std::vector<std::int16_t> buf(480 * 2);
        std::size_t t = 0;
        int err = 0;
        // There is no sleep here: the blocking write paces the loop once the server's buffer is
        // full, one 10 ms block of 480 frames at a time.
        while (!stop_) {
            const bool loud = beep_;
            // t also advances through silence and across blocks, so the sine has no phase jump
            // between blocks. At 1000 Hz one period is 48 frames.
            for (std::size_t f = 0; f < 480; ++f, ++t)
                buf[2 * f] = buf[2 * f + 1] = loud ? std::int16_t(20000 * std::sin(2 * M_PI * 1000.0 * double(t) / 48000)) : 0;
            // Stamped before the write, so the playback buffer's delay counts in both
            // measurements. Only the first loud block after a reset sets it.
            if (loud && tone_start.load() == 0) tone_start = Clock::now().time_since_epoch().count();
            if (pa_simple_write(s_, buf.data(), buf.size() * 2, &err) < 0) return;
        }
    }
    pa_simple* s_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, beep_{false};
};

// Takes the place of the outgoing track: it decodes each Opus packet as it is written and stamps
// the first one holding a loud sample.
struct DetectingTrack final : TrackWriter {
    OpusDecoder* dec;
    std::atomic<Clock::rep> first_loud{0};
    DetectingTrack() {
        int err = 0;
        dec = opus_decoder_create(48000, 2, &err);
    }
    ~DetectingTrack() override { opus_decoder_destroy(dec); }
    Task<TextResult<>> write_sample(MediaSample s) override {
        // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last.
        std::vector<std::int16_t> pcm(5760 * 2);
        // A decoding error gives a negative n, so the loop below does not run and the packet is
        // passed over.
        const int n = opus_decode(dec, s.data.data(), opus_int32(s.data.size()), pcm.data(), 5760, 0);
        for (int i = 0; i < n * 2; ++i)
            if (std::abs(pcm[std::size_t(i)]) > 4000 && tone_start.load() != 0 && first_loud.load() == 0)
                first_loud = Clock::now().time_since_epoch().count();
        co_return TextResult<>{};
    }
};

// Dividing by 1e6 gives milliseconds only where steady_clock ticks in nanoseconds.
double ms_since_tone(Clock::rep at) { return double(at - tone_start.load()) / 1e6; }

double measure_ours(Player& player) {
    auto track = std::make_shared<DetectingTrack>();
    auto streamer = AudioStreamer::create(track);
    auto running = std::make_shared<std::atomic<bool>>(true);
    boost::asio::io_context io;
    boost::asio::thread_pool blocking(1);
    boost::asio::co_spawn(io, start_audio_capture(*streamer, default_audio_host(), blocking.get_executor(), nullptr, running),
                          boost::asio::detached);
    // The 4 s limit outlasts the 700 ms settling time plus the 2 s wait for the tone, so the
    // io_context keeps running through the whole measurement.
    std::thread t([&] { io.run_for(4s); });
    std::this_thread::sleep_for(700ms);
    // The reset must come before beep(): the player stamps only when it finds 0, and a later reset
    // could wipe the new stamp.
    tone_start = 0;
    player.beep();
    const auto deadline = Clock::now() + 2s;
    while (track->first_loud.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    player.quiet();
    running->store(false);
    t.join();
    return track->first_loud ? ms_since_tone(track->first_loud) : NAN;
}

double measure_reference(Player& player) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    // Here the last field, the record fragment size, is the one set: 1920 bytes, so captured audio
    // arrives in pieces of about 10 ms.
    pa_buffer_attr attr{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), 48000 * 4 / 100};
    int err = 0;
    pa_simple* rec = pa_simple_new(nullptr, "bench ref", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "ref", &spec, nullptr, &attr, &err);
    if (!rec) return NAN;
    std::vector<std::int16_t> buf(480 * 2);
    // Reading on while settling keeps old audio from piling up in the record buffer, which would
    // delay the tone behind it.
    const auto settle = Clock::now() + 700ms;
    while (Clock::now() < settle) pa_simple_read(rec, buf.data(), buf.size() * 2, &err);
    tone_start = 0;
    player.beep();
    double result = NAN;
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline && std::isnan(result)) {
        if (pa_simple_read(rec, buf.data(), buf.size() * 2, &err) < 0) break;
        for (auto v : buf)
            if (std::abs(v) > 4000 && tone_start.load() != 0) {
                // The time is taken after the whole 480-frame block was read, so the result is
                // only as fine as about 10 ms.
                result = ms_since_tone(Clock::now().time_since_epoch().count());
                break;
            }
    }
    player.quiet();
    pa_simple_free(rec);
    return result;
}

double median(std::vector<double> v) {
    // Trials that saw no tone are NaN. They must go before sorting, because NaN breaks the
    // ordering std::sort needs.
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // An even count gives the upper of the two middle values: of 10, 12, 14 and 20 it returns 14.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    Player player;
    std::vector<double> ours, ref;
    for (int i = 0; i < trials; ++i) {
        ref.push_back(measure_reference(player));
        // The pause lets the buffered end of the tone play out before the next measurement
        // listens.
        std::this_thread::sleep_for(300ms);
        ours.push_back(measure_ours(player));
        std::this_thread::sleep_for(300ms);
    }
    const double o = median(ours), r = median(ref);
    std::printf("audio tone-to-packet latency (median of %d): ours %.1f ms | plain monitor record %.1f ms | extra %.1f ms | ratio %.2f\n",
                trials, o, r, o - r, o / r);
}
