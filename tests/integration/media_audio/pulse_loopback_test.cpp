// With a real sound server: a 1 kHz tone played into the default sink comes back out of the Opus
// packets of the loopback capture; with no server, setting up capture writes exactly one line.
#include "media/audio_streamer.hpp"

#include "../../support/components.hpp"
#include "../../unit/engine/run_task.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace ovra;
using namespace std::chrono_literals;

namespace {

struct PacketTrack final : TrackWriter {
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> packets;
    Task<TextResult<>> write_sample(MediaSample s) override {
        std::lock_guard lock(m);
        packets.push_back(std::move(s.data));
        co_return TextResult<>{};
    }
};

// Power of `freq` in a mono signal at 48 kHz, relative to the signal's total power.
double tone_share(const std::vector<float>& x, double freq) {
    const double w = 2 * M_PI * freq / 48000.0, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (float v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1, s1 = s;
        total += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return total > 0 ? power / (total * x.size() / 2.0) : 0.0;
}

bool server_answers() {
    int err = 0;
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_simple* s = pa_simple_new(nullptr, "ovra probe", PA_STREAM_PLAYBACK, nullptr, "probe", &spec, nullptr, nullptr, &err);
    if (!s) return false;
    pa_simple_free(s);
    return true;
}

}  // namespace

TEST(PulseLoopback, ToneInTheDefaultSinkComesOutOfTheOpusPackets) {
    OVRA_REQUIRE(server_answers(), "no PulseAudio server answers; run under scripts/ci-env");
    auto track = std::make_shared<PacketTrack>();
    auto streamer = AudioStreamer::create(track);
    ASSERT_TRUE(streamer);
    auto running = std::make_shared<std::atomic<bool>>(true);

    std::atomic<bool> playing{true};
    std::thread player([&] {
        int err = 0;
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        // A quarter second queued in the server: on a busy machine the player may be held off the CPU
        // for a while, and an underrun would put silence into the sink that the check reads as loss.
        pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 48000 * 4 / 4, static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
        pa_simple* s = pa_simple_new(nullptr, "ovra tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, &attr, &err);
        if (!s) return;
        std::vector<std::int16_t> buf(960 * 2);
        std::size_t t = 0;
        while (playing) {
            for (std::size_t f = 0; f < 960; ++f, ++t) {
                const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * double(t) / 48000.0));
                buf[2 * f] = buf[2 * f + 1] = v;
            }
            if (pa_simple_write(s, buf.data(), buf.size() * 2, &err) < 0) break;
        }
        pa_simple_free(s);
    });

    testing::internal::CaptureStdout();
    std::size_t packets_in_window = 0;
    test::run_task([&]() -> Task<> {
        co_await start_audio_capture(*streamer, default_audio_host(), nullptr, running);
        asio::steady_timer t(co_await asio::this_coro::executor, 500ms);
        co_await t.async_wait(asio::use_awaitable);  // let the stream settle
        std::size_t before;
        {
            std::lock_guard lock(track->m);
            before = track->packets.size();
        }
        t.expires_after(2s);
        co_await t.async_wait(asio::use_awaitable);
        {
            std::lock_guard lock(track->m);
            packets_in_window = track->packets.size() - before;
        }
        running->store(false);
        t.expires_after(300ms);
        co_await t.async_wait(asio::use_awaitable);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    playing = false;
    player.join();
    EXPECT_NE(out.find("[Audio] WASAPI Loopback device: "), std::string::npos) << out;

    // 50 packets per second of captured sound. The packet count follows what the server delivers:
    // some sandboxed servers deliver a null sink's monitor slower than real time, so only the upper
    // bound and a steady flow are required here; the measured rate is recorded.
    RecordProperty("opus_packets_per_second", std::to_string(packets_in_window / 2.0));
    std::cout << "opus packets per second: " << packets_in_window / 2.0 << "\n";
    EXPECT_GT(packets_in_window, 10u);
    EXPECT_LE(packets_in_window, 110u);

    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<float> mono;
    std::vector<std::int16_t> pcm(5760 * 2);
    std::lock_guard lock(track->m);
    for (const auto& p : track->packets) {
        const int n = opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 5760, 0);
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) mono.push_back(pcm[2 * i] / 32768.0f);
    }
    opus_decoder_destroy(dec);
    ASSERT_GT(mono.size(), 9600u);
    // The last 200 ms: the tone dominates, and another frequency does not.
    std::vector<float> tail(mono.end() - 9600, mono.end());
    EXPECT_GT(tone_share(tail, 1000.0), 0.8);
    EXPECT_LT(tone_share(tail, 1700.0), 0.05);
}

TEST(PulseLoopback, NoServerGivesExactlyOneFailureLine) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string restore = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/ovra-no-pulse", 1);
    auto streamer = AudioStreamer::create(std::make_shared<PacketTrack>());
    ASSERT_TRUE(streamer);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    test::run_task([&]() -> Task<> {
        co_await start_audio_capture(*streamer, default_audio_host(), nullptr, std::make_shared<std::atomic<bool>>(true));
    });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (saved) setenv("PULSE_SERVER", restore.c_str(), 1); else unsetenv("PULSE_SERVER");
    EXPECT_EQ(err, "[Audio] Failed to start audio streamer: No default output device available for WASAPI loopback\n");
    EXPECT_EQ(out, "[Audio] Starting Windows audio capture via WASAPI Loopback...\n");
}
