/*
 * Feeds the frame senders and the GStreamer track writer from the outside and checks what comes
 * out. The sender tests queue their frames first, drop the sending end, and run the coroutine
 * until the queue is drained; a fake track then shows which frames got through, and captured
 * stderr shows what was reported. The writer tests push buffers into a real appsrc and read the
 * timestamps back from an appsink. The clock test uses made-up time points, so it doesn't sleep.
 */
#include "media/frame_sender.hpp"
#include "media/gst_track_writer.hpp"

#include "../engine/run_task.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace ovra;
using namespace std::chrono_literals;

namespace {

// Records samples; the writes named in `stall` never complete on their own.
struct RecordingTrack final : TrackWriter {
    std::vector<MediaSample> written;
    // Zero-based call numbers: {1} stalls the second write.
    std::set<std::size_t> stall;
    std::size_t calls = 0;
    Task<TextResult<>> write_sample(MediaSample s) override {
        // Counted before anything can suspend or fail, so stalled and refused writes use up a
        // number too.
        const std::size_t n = calls++;
        if (stall.contains(n)) {
            // The wait outlasts any test run. If the caller cancels it, the await throws and the
            // sample is not recorded.
            asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
            co_await forever.async_wait(asio::use_awaitable);
        }
        // A payload of the single byte 0xEE makes the track refuse the sample, which also leaves
        // it out of `written`.
        if (s.data == std::vector<std::uint8_t>{0xEE}) co_return std::unexpected(std::string("no sender bound"));
        written.push_back(std::move(s));
        co_return TextResult<>{};
    }
};

}  // namespace

TEST(FrameClock, FirstFrameIs16MsThenSpacingClampedTo1MsAnd2s) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    FrameClock clock;
    EXPECT_EQ(clock.next(t0), 16ms);
    EXPECT_EQ(clock.next(t0 + 40ms), 40ms);
    // A gap of 0.3 ms is raised to the lower limit.
    EXPECT_EQ(clock.next(t0 + 40ms + 300us), 1ms);
    // The gap since the last call is 4.9597 s, cut to the upper limit.
    EXPECT_EQ(clock.next(t0 + 5s), 2s);
    // Gaps run from the last time point passed in, not from the sum of the clamped durations. That
    // sum would lag at t0 + 2.041 s and give 2 s here instead of 33.3 ms.
    EXPECT_EQ(clock.next(t0 + 5s + 33'333'333ns), 33'333'333ns);  // full precision
}

TEST(FrameSender, StalledWriteCostsOneLineAndDrainsTheRestAfterClose) {
    auto track = std::make_shared<RecordingTrack>();
    track->stall = {1};
    auto [tx, rx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
    // Nothing reads the queue yet, so all five frames have to fit into it at once.
    for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(tx.try_send(EncodedFrame{i}));
    ASSERT_TRUE(tx.try_send(EncodedFrame{0xEE}));  // refused by the track
    ASSERT_TRUE(tx.try_send(EncodedFrame{5}));
    tx.reset();  // every sender gone: the queue ends once drained

    testing::internal::CaptureStderr();
    test::run_task([&]() -> Task<> { co_await video_frame_sender(std::move(rx), track); });
    const std::string err = testing::internal::GetCapturedStderr();

    // The first line belongs to frame 2, which stalled, and the second to the 0xEE frame. Neither
    // failure ends the loop.
    EXPECT_EQ(err, "[Video] 傳送視訊幀逾時 (網路擁塞)\n[Video] 傳送視訊幀失敗: no sender bound\n");
    ASSERT_EQ(track->written.size(), 3u);
    EXPECT_EQ(track->written[0].data, EncodedFrame{1});
    // Just the first duration is fixed; the later ones depend on how long the timeout really took.
    EXPECT_EQ(track->written[0].duration, 16ms);
    EXPECT_EQ(track->written[1].data, EncodedFrame{3});
    EXPECT_EQ(track->written[2].data, EncodedFrame{5});
}

TEST(FrameSender, FoveatedSenderIsSilent) {
    auto track = std::make_shared<RecordingTrack>();
    // Call 0 stalls and call 1 is refused, so both kinds of failure occur before the frame that
    // gets through.
    track->stall = {0};
    auto [tx, rx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
    ASSERT_TRUE(tx.try_send(EncodedFrame{1}));
    ASSERT_TRUE(tx.try_send(EncodedFrame{0xEE}));
    ASSERT_TRUE(tx.try_send(EncodedFrame{2}));
    tx.reset();
    testing::internal::CaptureStderr();
    test::run_task([&]() -> Task<> { co_await foveated_frame_sender(std::move(rx), track); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(track->written.size(), 1u);
    EXPECT_EQ(track->written[0].data, EncodedFrame{2});
}

// Video frames carry the running time they are written at whatever duration they bring (a frame's
// duration is the gap before it).
TEST(GstTrackWriter, StampsVideoWithTheWriteTime) {
    gst_init(nullptr, nullptr);
    // With sync=false the sink hands buffers over at once instead of holding each until its
    // timestamp is due.
    GstElement* pipeline = gst_parse_launch("appsrc name=src ! appsink name=sink sync=false", nullptr);
    ASSERT_TRUE(pipeline);
    // gst_bin_get_by_name returns a new reference, released at the end of the test.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    {
        // The inner block destroys the writer before the elements it uses are released.
        GstTrackWriter writer(src, "video/x-h264,stream-format=byte-stream,alignment=au", GstTrackWriter::Stamp::WriteTime);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // If durations were added up, this 60 s would move the next buffer a minute ahead.
        ASSERT_TRUE(writer.push({{0, 0, 0, 1, 0x65}, 60s}));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(writer.push({{0, 0, 0, 1, 0x41}, 1ms}));
        std::uint64_t pts[2];
        for (auto& p : pts) {
            // The time limit turns a missing buffer into a failure instead of a hang.
            GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            ASSERT_TRUE(s);
            // The buffer belongs to the sample, so its timestamp is read before the unref.
            p = GST_BUFFER_PTS(gst_sample_get_buffer(s));
            gst_sample_unref(s);
        }
        // The sleep sets the lower bound; the upper one would be reached if the first duration had
        // been used.
        EXPECT_GE(pts[1] - pts[0], std::uint64_t(std::chrono::nanoseconds(100ms).count()));
        EXPECT_LT(pts[1] - pts[0], std::uint64_t(std::chrono::nanoseconds(60s).count()));
        // An element must be back in the NULL state before its last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// The first buffer carries the pipeline's running time when it is written (so two tracks of one
// pipeline share a timeline whenever each starts); the rest follow by their durations.
TEST(GstTrackWriter, StampsBuffersFromTheRunningTimeByTheirDurationsAndReportsRefusals) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch("appsrc name=src ! appsink name=sink sync=false", &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    {
        GstTrackWriter writer(src, "video/x-h264,stream-format=byte-stream,alignment=au");
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // Lets the running time move well away from zero before the first write.
        std::this_thread::sleep_for(200ms);
        const std::chrono::nanoseconds durations[] = {16ms, 40ms, 1ms, 2s};
        for (auto d : durations) ASSERT_TRUE(writer.push({{0, 0, 0, 1, 0x65}, d}));
        // Zero means that no buffer has been seen yet. With a first timestamp P the others are P +
        // 16 ms, P + 56 ms and P + 57 ms; the final 2 s stamps no buffer here.
        std::uint64_t expected_pts = 0;
        for (auto d : durations) {
            GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            ASSERT_TRUE(s);
            GstBuffer* b = gst_sample_get_buffer(s);
            if (expected_pts == 0) {
                expected_pts = GST_BUFFER_PTS(b);
                EXPECT_GE(expected_pts, std::uint64_t(std::chrono::nanoseconds(200ms).count()));
            }
            EXPECT_EQ(GST_BUFFER_PTS(b), expected_pts);
            EXPECT_EQ(GST_BUFFER_DURATION(b), static_cast<std::uint64_t>(d.count()));
            EXPECT_EQ(gst_buffer_get_size(b), 5u);
            expected_pts += static_cast<std::uint64_t>(d.count());
            gst_sample_unref(s);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);  // the source now refuses buffers
        // The refusal reaches the caller as an error value that names the flow state.
        auto refused = writer.push({{1}, 16ms});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "sample refused: flushing");
    }
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}
