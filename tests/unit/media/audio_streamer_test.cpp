#include "media/audio_streamer.hpp"
#include "platform/fake/fake_audio_loopback.hpp"

#include "../engine/run_task.hpp"
#include "../../support/audio_capture.hpp"
#include "../../support/eventually.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <numeric>

using namespace ovra;
using namespace std::chrono_literals;

namespace {

std::vector<std::int16_t> ramp_stereo(std::size_t frames) {
    std::vector<std::int16_t> v(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        v[2 * f] = static_cast<std::int16_t>((f * 37) % 20000 - 10000);
        v[2 * f + 1] = static_cast<std::int16_t>(-(static_cast<int>(f * 11) % 15000));
    }
    return v;
}

}  // namespace

TEST(AudioConversion, FloatSamplesAndChannelReduction) {
    const float nan = std::nanf("");
    const float in[] = {1.5f, -1.5f, nan, 0.5f, -0.5f, 0.0f, 1.0f, -1.0f};
    EXPECT_EQ(f32_to_i16(in), (PcmChunk{32767, -32768, 0, 16383, -16383, 0, 32767, -32767}));

    std::vector<std::int16_t> six(13);
    std::iota(six.begin(), six.end(), 0);
    EXPECT_EQ(to_stereo(six, 6), (std::vector<std::int16_t>{0, 1, 6, 7}));  // 2 whole frames, first two channels
    EXPECT_EQ(to_stereo(std::vector<std::int16_t>{5, -3, 9}, 1), (std::vector<std::int16_t>{5, 5, -3, -3, 9, 9}));
    EXPECT_EQ(to_stereo(std::vector<std::int16_t>{1, 2, 3}, 0), (std::vector<std::int16_t>{1, 1, 2, 2, 3, 3}));
}

TEST(StereoResampler, OnlyExactly48kHzPassesUnchanged) {
    const auto in = ramp_stereo(480);
    for (const double rate : {48000.0, 47999.0, 48001.0}) {
        StereoResampler r(rate);
        std::vector<std::int16_t> out;
        r.push(in, out);
        EXPECT_EQ(out == in, rate == 48000.0) << rate;
    }
}

TEST(StereoResampler, FirstFrameStartsFromSilenceAndChunkingDoesNotChangeTheOutput) {
    const auto second = ramp_stereo(44100);
    StereoResampler whole(44100);
    std::vector<std::int16_t> a;
    whole.push(second, a);
    EXPECT_NEAR(static_cast<double>(a.size()) / 2, 48000.0, 2.0);
    EXPECT_EQ(a[0], 0);  // position 0 is the carried (0, 0) frame
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], static_cast<std::int16_t>(0.91875 * second[0]));

    StereoResampler pieces(44100);
    std::vector<std::int16_t> b;
    const std::size_t sizes[] = {1, 441 * 2, 0, 7 * 2, 1000 * 2};
    std::size_t at = 0, k = 0;
    while (at < second.size()) {
        const std::size_t n = std::min(sizes[k++ % std::size(sizes)], second.size() - at);
        pieces.push(std::span(second).subspan(at, n - n % 2), b);
        at += n - n % 2;
        if (n < 2) pieces.push({}, b);  // empty chunks change nothing
    }
    EXPECT_EQ(a, b);
}

TEST(AudioWriter, FramesOf20MsBecomeOpusSamplesAndSilenceStillEndsTheWriter) {
    auto track = std::make_shared<test::SampleTrack>();
    auto streamer = AudioStreamer::create(track);
    ASSERT_TRUE(streamer);
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto [tx, rx] = Channel<PcmChunk>::make(Channel<PcmChunk>::unbounded);
    ASSERT_TRUE(tx.try_send(ramp_stereo(960 * 2 + 100)));  // two frames and a bit
    ASSERT_TRUE(tx.try_send(ramp_stereo(860)));            // completes the third
    test::run_task([&]() -> Task<> {
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, [&]() -> Task<> {
            asio::steady_timer t(co_await asio::this_coro::executor, 150ms);
            co_await t.async_wait(asio::use_awaitable);
            running->store(false);  // the session ends while nothing plays
        }, asio::detached);
        co_await audio_track_writer(nullptr, std::move(rx), 48000, 2, track, streamer->encoder, running);
    });
    ASSERT_EQ(track->size(), 3u);
    for (const auto& s : track->samples()) {
        EXPECT_EQ(s.duration, 20ms);
        EXPECT_FALSE(s.data.empty());
        EXPECT_LE(s.data.size(), kOpusMaxPacket);
    }
    EXPECT_TRUE(tx.is_closed());  // the writer dropped its receiving end
}

TEST(AudioWriter, AChunkArrivingAsAWaitOnTheQueueEndsIsStillEncoded) {
    auto track = std::make_shared<test::SampleTrack>();
    auto streamer = AudioStreamer::create(track);
    ASSERT_TRUE(streamer);
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto [tx, rx] = Channel<PcmChunk>::make(Channel<PcmChunk>::unbounded);
    asio::io_context io;
    bool ended = false;
    asio::co_spawn(io, audio_track_writer(nullptr, std::move(rx), 48000, 2, track, streamer->encoder, running),
                   [&](std::exception_ptr, WriterEnd) { ended = true; });
    constexpr std::size_t kChunks = 5;
    for (std::size_t i = 0; i < kChunks; ++i) {
        io.poll();  // the writer handles what came and waits on its queue again
        // One 20 ms frame queued just before that wait ends, while the writer's thread is busy, so
        // the arrival and the end of the wait are both due when the thread comes back.
        asio::steady_timer arrival(io, kAudioQueueWait - 20ms);
        arrival.async_wait([&, tx = tx](auto) { (void)tx.try_send(ramp_stereo(960)); });
        std::this_thread::sleep_for(kAudioQueueWait + 50ms);
    }
    io.poll();
    running->store(false);
    io.run_for(5s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(track->size(), kChunks);
}

TEST(AudioCapture, SetupFailuresWriteExactlyOneLine) {
    struct Case {
        std::function<void(FakeAudioScript&)> setup;
        std::string line;
    };
    const Case cases[] = {
        {[](FakeAudioScript& s) { s.has_device = false; },
         "[Audio] Failed to start audio streamer: No default output device available for WASAPI loopback\n"},
        {[](FakeAudioScript& s) { s.config_error = "gone"; },
         "[Audio] Failed to start audio streamer: Failed to get default output config: gone\n"},
        {[](FakeAudioScript& s) { s.build_error = "busy"; },
         "[Audio] Failed to start audio streamer: Failed to build input stream: busy\n"},
        {[](FakeAudioScript& s) { s.play_error = "denied"; },
         "[Audio] Failed to start audio streamer: Failed to play stream: denied\n"},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<FakeAudioScript>();
        c.setup(*script);
        test::AudioCapture capture;
        ASSERT_TRUE(capture.ready());
        capture.start(std::make_shared<FakeAudioHost>(script));
        EXPECT_EQ(capture.stop().err, c.line);
        if (script->play_error) {
            EXPECT_TRUE(script->stream_destroyed);
        }
    }
}

TEST(AudioCapture, OtherNativeFormatsAreCapturedAsFloatAndFlowToTheTrack) {
    auto script = std::make_shared<FakeAudioScript>();
    script->config = {44100, 6, SampleFormat::Other};
    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());
    capture.start(std::make_shared<FakeAudioHost>(script));
    auto* f32 = std::get_if<F32SampleCallback>(&*script->callback);
    EXPECT_TRUE(f32);
    EXPECT_TRUE(script->playing);
    std::vector<float> tenth(4410 * 6, 0.25f);  // 100 ms of 5.1 sound
    if (f32) (*f32)(tenth);
    std::this_thread::sleep_for(300ms);
    const auto out = capture.stop().out;
    EXPECT_NE(out.find("[Audio] Starting Windows audio capture via WASAPI Loopback...\n"), std::string::npos);
    EXPECT_NE(out.find("[Audio] WASAPI Loopback device: Fake Output, sample_rate: 44100, channels: 6\n"), std::string::npos);
    EXPECT_EQ(capture.track->size(), 5u);  // 4410 frames -> ~4800 at 48 kHz -> five 20 ms packets
    EXPECT_TRUE(script->stream_destroyed);  // the writer ended with its session and stopped the capture
}

// A sound server that accepts the connection and never answers: the capture is given up after the
// limit with one line, the caller's thread is never held, and the opening that ends later is dropped.
TEST(AudioCapture, ASoundServerThatDoesNotAnswerIsGivenUpAfterTheLimit) {
    auto script = std::make_shared<FakeAudioScript>();
    std::atomic<bool> release{false};
    script->on_open = [&] {
        for (auto end = std::chrono::steady_clock::now() + 8s; !release && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
    };
    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());
    capture.start(std::make_shared<FakeAudioHost>(script));
    release = true;
    EXPECT_EQ(capture.stop().err, "[Audio] Failed to start audio streamer: the sound server did not answer within 5 s\n");
    EXPECT_TRUE(script->stream_destroyed);  // the late opening's stream went with it
}

// The sound server goes away and comes back: the lost capture is opened again, after a pause that
// doubles with each failed attempt, and sound flows to the track again.
TEST(AudioCapture, ALostCaptureIsReopenedWithBackOff) {
    auto script = std::make_shared<FakeAudioScript>();
    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());
    const auto packets = [&] { return capture.track->size(); };
    const auto frame = ramp_stereo(960);
    capture.start(std::make_shared<FakeAudioHost>(script));
    ASSERT_TRUE(script->deliver(frame));
    ASSERT_TRUE(test::eventually([&] { return packets() == 1; }));

    // The server is gone: the first attempt finds no device; it is back for the next, a pause twice
    // as long later.
    script->has_device = false;
    script->on_open = [&] { script->has_device = script->opens >= 3; };
    script->fail_stream("Connection terminated");
    EXPECT_TRUE(test::eventually([&] { return script->stream_destroyed.load(); }));
    ASSERT_TRUE(test::eventually([&] { return script->playing && !script->stream_destroyed && script->opens == 3; }));
    ASSERT_TRUE(script->deliver(frame));
    EXPECT_TRUE(test::eventually([&] { return packets() == 2; }));

    capture.running->store(false);
    EXPECT_TRUE(test::eventually([&] { return script->stream_destroyed.load(); }));
    const auto [out, err] = capture.stop();
    EXPECT_EQ(err, "[Audio] an error occurred on stream: Connection terminated\n"
                   "[Audio] Failed to reopen audio capture: No default output device available for WASAPI loopback\n");
    EXPECT_NE(out.find("[Audio] Audio capture reopened\n"), std::string::npos) << out;
}
