#include "media/capture_loop.hpp"
#include "platform/fake/fake_screen_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <regex>
#include <thread>

using namespace ovra;
using namespace std::chrono_literals;

namespace {

// Records what the loop asks of an encoder; every encode yields one byte per call.
struct FakeEncoder final : VideoEncoder {
    struct Log {
        std::mutex m;
        std::vector<EncoderSettings> reconfigures;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> encodes;
        std::vector<std::uint8_t> first_crop_pixel;  // R, G of the first pixel of each picture
        int keyframe_requests = 0;
        int failing_reconfigures = 0;
        bool failing_encodes = false;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();

    CoreResult<> init(const EncoderSettings&) override { return {}; }
    CoreResult<> reconfigure(std::uint32_t kbps, std::uint32_t fps, std::uint32_t w, std::uint32_t h) override {
        std::lock_guard lock(log->m);
        log->reconfigures.push_back({w, h, kbps, fps});
        if (log->failing_reconfigures > 0) {
            --log->failing_reconfigures;
            return std::unexpected(CoreError::codec("busy codec"));
        }
        return {};
    }
    CoreResult<> request_keyframe() override {
        std::lock_guard lock(log->m);
        ++log->keyframe_requests;
        return {};
    }
    CoreResult<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                                                 PixelOrder) override {
        std::lock_guard lock(log->m);
        log->encodes.emplace_back(w, h);
        log->first_crop_pixel = {px[0], px[1]};
        if (log->failing_encodes) return std::unexpected(CoreError::codec("broken codec"));
        return std::vector<std::uint8_t>{std::uint8_t(log->encodes.size())};  // which encode made it
    }
    CoreResult<std::vector<std::uint8_t>> encode_texture() override { return std::unexpected(CoreError::codec("no")); }
};

struct Harness {
    Watch<std::uint32_t> monitor_watch{0};
    Watch<QualityTarget> quality{QualityTarget{}};
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> key_frame_wanted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<SpareCapture> spare = std::make_shared<SpareCapture>();
    std::shared_ptr<std::atomic<bool>> foveated_wanted = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<FakeEncoder::Log> main_log, fov_log;
    VideoEncoder* main_encoder = nullptr;
    FakeScreenCapture* screen = nullptr;
    Channel<EncodedFrame>::Receiver main_rx, fov_rx;
    Channel<std::string>::Receiver status_rx;
    std::thread thread;
    std::string stdout_text;

    explicit Harness(std::vector<MonitorInfo> monitors, std::uint32_t index = 0,
                     std::chrono::milliseconds idle_frame_interval = kIdleFrameInterval, bool active_at_start = true,
                     bool connected_at_start = true) {
        active->store(active_at_start);
        connected->store(connected_at_start);
        capture_region().store({});
        pointer_position().store({});
        monitor_watch.publish(index);
        auto main = std::make_unique<FakeEncoder>();
        auto fov = std::make_unique<FakeEncoder>();
        main_log = main->log, fov_log = fov->log;
        main_encoder = main.get();
        auto [mtx, mrx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
        auto [ftx, frx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
        auto [stx, srx] = Channel<std::string>::make(Channel<std::string>::unbounded);
        main_rx = std::move(mrx), fov_rx = std::move(frx), status_rx = std::move(srx);
        auto cap = std::make_unique<FakeScreenCapture>(std::move(monitors));
        screen = cap.get();
        CaptureLoopContext ctx{monitor_watch.subscribe(), running, active, quality.subscribe(),
                               share_encoder(std::move(main)), std::move(mtx), std::move(ftx), std::move(stx),
                               share_encoder(std::move(fov)), std::move(cap), key_frame_wanted, idle_frame_interval,
                               nullptr, connected, spare};
        ctx.foveated_wanted = [flag = foveated_wanted] { return flag->load(); };
        thread = std::thread([ctx = std::move(ctx)]() mutable { capture_loop(std::move(ctx)); });
    }
    // Clears the running flag and waits for the loop; true when it ended within `limit`.
    bool stop(std::chrono::milliseconds limit = 30000ms) {
        testing::internal::CaptureStdout();
        running->store(false);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!main_rx.finished() || !fov_rx.finished()) {
            while (main_rx.try_recv() || fov_rx.try_recv()) {
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(5ms);
        }
        thread.join();
        stdout_text = testing::internal::GetCapturedStdout();
        return main_rx.finished() && fov_rx.finished() && status_rx.finished();
    }
    ~Harness() {
        if (thread.joinable()) stop();
    }
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 30000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return pred();
    }
    std::size_t encodes(const std::shared_ptr<FakeEncoder::Log>& log) {
        std::lock_guard lock(log->m);
        return log->encodes.size();
    }
};

MonitorInfo monitor(std::int32_t left, std::uint32_t w, std::uint32_t h) { return {"m", left, 0, w, h, false}; }

}  // namespace

TEST(CaptureGeometry, TargetSizesFollowTheMonitor) {
    struct Case {
        std::uint32_t tw, th;
        MonitorRect region;
        std::pair<std::uint32_t, std::uint32_t> expected;
    };
    const Case cases[] = {
        {2560, 1440, {0, 0, 1920, 1080}, {1920, 1080}},
        {2560, 1440, {0, 0, 1280, 1024}, {1280, 1024}},  // fit 1800x1440, then clamped
        {2560, 1440, {0, 0, 3440, 1440}, {2560, 1070}},
        {2560, 1440, {0, 0, 0, 0}, {2560, 1440}},  // region unknown
        {1600, 900, {-1920, 0, 1920, 1200}, {1440, 900}},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_target_size(c.tw, c.th, c.region), c.expected);
    EXPECT_EQ(fit_to_aspect(2560, 1440, 1280.0 / 1024.0), std::make_pair(1800u, 1440u));
    EXPECT_EQ(fit_to_aspect(1, 0, std::nan("")), std::make_pair(2u, 2u));
    EXPECT_EQ(fit_to_aspect(1001, 501, -1.0), std::make_pair(1000u, 500u));  // bad aspect: the box's own
    EXPECT_EQ(clamp_to_monitor(5000, 5000, 1, 1), std::make_pair(2u, 2u));
    EXPECT_EQ(clamp_to_monitor(1921, 1081, 4000, 4000), std::make_pair(1920u, 1080u));
}

TEST(CaptureGeometry, RateClampAndInterval) {
    EXPECT_EQ(paced_rate(0), std::make_pair(1u, std::chrono::milliseconds(1000)));
    EXPECT_EQ(paced_rate(60), std::make_pair(30u, std::chrono::milliseconds(33)));
    EXPECT_EQ(paced_rate(7), std::make_pair(7u, std::chrono::milliseconds(142)));
}

TEST(CaptureGeometry, FoveatedCropFollowsThePointerInsideThePicture) {
    struct Case {
        PointerPoint p;
        std::uint32_t sw, sh;
        std::pair<std::uint32_t, std::uint32_t> origin;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {{0.0f, 0.0f}, 1920, 1080, {0, 0}},
        {{1.0f, 1.0f}, 1920, 1080, {1520, 680}},
        {{0.5f, 0.5f}, 1920, 1080, {760, 340}},
        {{nan, -3.0f}, 1920, 1080, {0, 0}},
        {{1e30f, 1e30f}, 1920, 1080, {1520, 680}},
        {{0.5f, 0.5f}, 400, 400, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(foveated_origin(c.p, c.sw, c.sh), c.origin);

    FakeScreenCapture screen({});
    auto frame = screen.capture(monitor(0, 1920, 1080));
    ASSERT_TRUE(frame);
    std::vector<std::uint8_t> crop;
    crop_foveated(*frame, 1520, 680, crop);
    ASSERT_EQ(crop.size(), 640000u);
    EXPECT_EQ(crop[0], std::uint8_t(1520));
    EXPECT_EQ(crop[1], std::uint8_t(680));
    const std::size_t last = crop.size() - 4;  // pixel (1919, 1079)
    EXPECT_EQ(crop[last], std::uint8_t(1919));
    EXPECT_EQ(crop[last + 1], std::uint8_t(1079));

    // The same buffer for a picture that ends 10 rows into the crop: the rows it lacks are zero,
    // not the previous frame's.
    const auto rows = std::span(frame->pixels).first((std::size_t{680} + 10) * 1920 * 4);
    crop_foveated(CapturedFrame{rows, 1920, 1080, frame->order}, 1520, 680, crop);
    ASSERT_EQ(crop.size(), 640000u);
    EXPECT_EQ(crop[9 * 1600], std::uint8_t(1520));
    EXPECT_EQ(crop[9 * 1600 + 1], std::uint8_t(689));
    EXPECT_TRUE(std::all_of(crop.begin() + 10 * 1600, crop.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(CaptureLoop, FirstIterationReconfiguresFullQueuesDropAndStoppingClosesEverything) {
    Harness h({monitor(0, 1920, 1080)});
    // Nobody drains the queues: the loop must keep encoding past their capacity.
    ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) > kFrameQueueCapacity + 3; }));
    {
        std::lock_guard lock(h.main_log->m);
        ASSERT_FALSE(h.main_log->reconfigures.empty());
        EXPECT_EQ(h.main_log->reconfigures.front(), (EncoderSettings{1920, 1080, 12000, 30}));
        EXPECT_EQ(h.main_log->reconfigures.size(), 1u);
        EXPECT_EQ(h.main_log->encodes.front(), std::make_pair(1920u, 1080u));
    }
    EXPECT_EQ(h.fov_log->encodes.front(), std::make_pair(400u, 400u));
    EXPECT_EQ(capture_region().load(), (MonitorRect{0, 0, 1920, 1080}));

    // A new target reconfigures once more.
    h.quality.publish(QualityTarget{30, 4000, 1600, 900, true});
    ASSERT_TRUE(h.wait_for([&] {
        std::lock_guard lock(h.main_log->m);
        return h.main_log->reconfigures.size() == 2;
    }));
    EXPECT_EQ(h.main_log->reconfigures.back(), (EncoderSettings{1600, 900, 4000, 30}));

    // A connection that came up asks for a key frame: the same target starts a fresh encoder, once.
    h.key_frame_wanted->store(true);
    ASSERT_TRUE(h.wait_for([&] {
        std::lock_guard lock(h.main_log->m);
        return h.main_log->reconfigures.size() == 3;
    }));
    EXPECT_FALSE(h.key_frame_wanted->load());
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(h.main_log->m);
        EXPECT_EQ(h.main_log->reconfigures.size(), 3u);
        EXPECT_EQ(h.main_log->reconfigures.back(), (EncoderSettings{1600, 900, 4000, 30}));
    }

    EXPECT_TRUE(h.stop());
    EXPECT_NE(h.stdout_text.find("[Video] session 已結束，擷取迴圈退出\n"), std::string::npos);
}

TEST(CaptureLoop, ASessionNotYetConnectedPreparesItsEncoderAndSendsNothing) {
    Harness h({monitor(0, 1920, 1080)}, 0, kIdleFrameInterval, false);
    // While the connection comes up: one capture and one main encode at the target's size, kept.
    ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.encodes(h.main_log), 1u);
    EXPECT_EQ(h.encodes(h.fov_log), 0u);
    EXPECT_FALSE(h.main_rx.try_recv());
    // Once it is up the encoder is set up again, so that its next frame is a key frame, and frames flow.
    h.active->store(true);
    ASSERT_TRUE(h.wait_for([&] { return h.main_rx.try_recv().has_value(); }));
    std::lock_guard lock(h.main_log->m);
    ASSERT_EQ(h.main_log->reconfigures.size(), 2u);
    EXPECT_EQ(h.main_log->reconfigures.front(), (EncoderSettings{1920, 1080, 12000, 30}));
    EXPECT_EQ(h.main_log->reconfigures.back(), (EncoderSettings{1920, 1080, 12000, 30}));
}

// ICE may be up, and with it the shared capture flag, before the encryption is: until the session's
// own connection is up nothing is sent. Its first frame is then the warm-up's key frame when the screen
// has not changed since, and a fresh key frame (the encoder set up again first) when it has.
TEST(CaptureLoop, TheWarmUpsKeyFrameGoesFirstOnceTheConnectionIsUpUnlessTheScreenChanged) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "screen changed" : "screen still");
        Harness h({monitor(0, 1920, 1080)}, 0, kIdleFrameInterval, true, false);
        h.screen->hold_still(true);
        ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) == 1; }));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(h.encodes(h.main_log), 1u);
        EXPECT_FALSE(h.main_rx.try_recv());
        if (changed) h.screen->change();
        h.key_frame_wanted->store(true);  // answered by the first frame, which is a key frame either way
        h.connected->store(true);
        std::optional<EncodedFrame> first;
        ASSERT_TRUE(h.wait_for([&] { return (first = h.main_rx.try_recv()).has_value(); }));
        EXPECT_EQ(*first, EncodedFrame{std::uint8_t(changed ? 2 : 1)});
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(h.main_log->m);
        EXPECT_EQ(h.main_log->reconfigures.size(), changed ? 2u : 1u);
        EXPECT_EQ(h.main_log->encodes.size(), changed ? 2u : 1u) << "no second key frame for the request";
    }
}

// The next session starts warm: an ended loop leaves its main encoder and its capture facility,
// unless its last encode failed; a spare that holds one already keeps it.
TEST(CaptureLoop, AnEndedLoopLeavesItsEncoderAndFacilityForTheNextSession) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "last encode failed" : "encoding");
        Harness h({monitor(0, 640, 480)});
        ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) >= 1; }));
        if (failing) {
            {
                std::lock_guard lock(h.main_log->m);
                h.main_log->failing_encodes = true;
            }
            const auto before = h.encodes(h.main_log);
            ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) > before; }));
        }
        auto* screen = h.screen;
        h.stop();
        auto encoder = h.spare->take_encoder();
        EXPECT_EQ(encoder.get(), failing ? nullptr : h.main_encoder);
        auto facility = h.spare->take_screen();
        EXPECT_EQ(facility.get(), screen);
        EXPECT_FALSE(h.spare->take_screen());

        auto other = std::make_unique<FakeScreenCapture>(std::vector<MonitorInfo>{});
        h.spare->keep(nullptr, std::move(facility));
        h.spare->keep(std::move(encoder), std::move(other));
        EXPECT_EQ(h.spare->take_screen().get(), screen);
    }
}

TEST(CaptureLoop, FailedReconfigureIsRetriedAndCaptureFailuresAreReported) {
    Harness h({monitor(0, 640, 480)});
    auto reconfigures = [&] {
        std::lock_guard lock(h.main_log->m);
        return h.main_log->reconfigures.size();
    };
    ASSERT_TRUE(h.wait_for([&] { return reconfigures() == 1; }));
    {
        std::lock_guard lock(h.main_log->m);
        h.main_log->failing_reconfigures = 2;
    }
    h.quality.publish(QualityTarget{30, 6000, 1920, 1080, true});
    ASSERT_TRUE(h.wait_for([&] { return reconfigures() == 4; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reconfigures(), 4u);  // applied after the third try, then left alone

    h.screen->fail_with("no picture");
    std::string status;
    ASSERT_TRUE(h.wait_for([&] {
        if (auto s = h.status_rx.try_recv()) status = *s;
        return !status.empty();
    }));
    EXPECT_EQ(status, "Screen capture failed (Missing permissions?): no picture");
}

TEST(CaptureLoop, IndexPastTheLastMonitorCapturesTheLastAndSwitchesFollowTheWatch) {
    Harness h({monitor(0, 800, 600), monitor(800, 1024, 768)}, 5);
    ASSERT_TRUE(h.wait_for([&] { return !h.screen->captured().empty(); }));
    EXPECT_EQ(h.screen->captured().front().left, 800);
    EXPECT_EQ(capture_region().load(), (MonitorRect{800, 0, 1024, 768}));

    h.monitor_watch.publish(0);
    ASSERT_TRUE(h.wait_for([&] { return h.screen->captured().back().left == 0; }));
    EXPECT_EQ(capture_region().load(), (MonitorRect{0, 0, 800, 600}));
    EXPECT_EQ(h.screen->enumerations(), 2);
}

TEST(CaptureLoop, InactiveConnectionCapturesNothingAndSmallMonitorsGetNoFoveatedFrames) {
    {
        Harness h({monitor(0, 640, 480)});
        h.active->store(false);
        // An iteration already past its check may still capture once; nothing after that.
        const auto before = h.screen->captured().size();
        std::this_thread::sleep_for(300ms);
        EXPECT_LE(h.screen->captured().size(), before + 1);
        EXPECT_TRUE(h.stop());
    }
    Harness h({monitor(0, 399, 1000)});
    ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) > 3; }));
    EXPECT_EQ(h.encodes(h.fov_log), 0u);
}

// A viewer that did not negotiate the foveated track gets the main frames alone: the 400 x 400
// picture is neither cropped nor encoded, and its pointer moving brings no frame of a still screen.
TEST(CaptureLoop, TheFoveatedPictureIsMadeOnlyWhileItCanReachTheViewer) {
    Harness h({monitor(0, 640, 480)}, 0, 600000ms);  // no idle frame while the test runs
    h.foveated_wanted->store(false);
    ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.main_log) > 5; }));
    EXPECT_EQ(h.encodes(h.fov_log), 0u);

    h.screen->hold_still(true);
    std::size_t settled = h.encodes(h.main_log);
    ASSERT_TRUE(h.wait_for([&] {
        const auto before = h.encodes(h.main_log);
        std::this_thread::sleep_for(100ms);
        return std::exchange(settled, h.encodes(h.main_log)) == before;
    }));
    pointer_position().store({0.5f, 0.5f});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.encodes(h.main_log), settled) << "a pointer move alone brought a frame";

    // Once the track can send, the pointer's place is news again and its frame has the foveated picture.
    h.foveated_wanted->store(true);
    ASSERT_TRUE(h.wait_for([&] { return h.encodes(h.fov_log) > 0; }));
    EXPECT_GT(h.encodes(h.main_log), settled);
}

TEST(CaptureLoop, AStillScreenIsHeldUntilSomethingChangesOrItsIdleFrameIsDue) {
    Harness h({monitor(0, 640, 480)}, 0, 600ms);
    h.screen->hold_still(true);
    auto frames = [&] { return h.encodes(h.main_log); };
    // Whatever was under way when the screen went still has been sent once nothing more comes.
    std::size_t settled = frames();
    ASSERT_TRUE(h.wait_for([&] {
        const auto before = frames();
        std::this_thread::sleep_for(100ms);
        return std::exchange(settled, frames()) == before;
    }));

    // Each kind of news brings a frame while the screen stays still: a change of the screen, the
    // viewer's pointer (the detail view follows it), a key-frame request, a new quality target.
    const std::function<void()> news[] = {
        [&] { h.screen->change(); },
        [&] { pointer_position().store({0.5f, 0.5f}); },
        [&] { h.key_frame_wanted->store(true); },
        [&] { h.quality.publish(QualityTarget{30, 6000, 640, 480, true}); },
    };
    for (const auto& make : news) {
        const auto before = frames();
        make();
        ASSERT_TRUE(h.wait_for([&] { return frames() > before; }));
        const auto after = frames();
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(frames(), after + 1) << "held again after the frame";
    }
    // With no news at all a frame still comes once the idle interval has passed.
    const auto quiet = frames();
    ASSERT_TRUE(h.wait_for([&] { return frames() > quiet; }));
}

// A frame dropped at a full queue has not been sent: the loop does not wait for news of the screen
// after it (the change it showed would wait for the idle frame), it captures again at the next tick,
// so the newest picture goes as soon as the queue has room.
TEST(CaptureLoop, AFrameDroppedAtAFullQueueIsCapturedAgainUntilThereIsRoom) {
    Harness h({monitor(0, 640, 480)}, 0, 600000ms);  // no idle frame while the test runs
    h.screen->hold_still(true);
    auto frames = [&] { return h.encodes(h.main_log); };
    ASSERT_TRUE(h.wait_for([&] { return frames() >= 1; }));
    // One change per frame until the queue is full and a frame is dropped.
    while (frames() <= kFrameQueueCapacity) {
        const auto before = frames();
        h.screen->change();
        ASSERT_TRUE(h.wait_for([&] { return frames() > before; }));
    }
    const auto dropped = frames();
    ASSERT_TRUE(h.wait_for([&] { return frames() >= dropped + 3; })) << "held after a dropped frame";
    std::size_t queued = 0;
    while (h.main_rx.try_recv()) ++queued;
    EXPECT_EQ(queued, kFrameQueueCapacity);
    ASSERT_TRUE(h.wait_for([&] { return h.main_rx.try_recv().has_value(); })) << "the newest picture never came";
}

TEST(CaptureLoop, DiagnosticsLineEveryTwoSecondsCountsTheFramesSent) {
    Harness h({monitor(0, 640, 480)});
    pointer_position().store({1.0f, 1.0f});
    std::string line;
    ASSERT_TRUE(h.wait_for([&] {
        while (h.main_rx.try_recv() || h.fov_rx.try_recv()) {
        }
        while (auto s = h.status_rx.try_recv()) line = *s;
        return !line.empty();
    }));
    const std::regex shape(R"(\[Video\]\[DIAG\] host (\d+\.\d) fps（目標 30）\| 編碼 640x480 @ 12\.0Mbps \| 迴圈 (\d+) 圈/s \| 平均sleep (\d+)ms)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    // The frames went into the queue, which the sender drains.
    EXPECT_GT(std::stod(m[1]), 15.0);
    std::lock_guard lock(h.fov_log->m);
    EXPECT_EQ(h.fov_log->first_crop_pixel, (std::vector<std::uint8_t>{std::uint8_t(240), std::uint8_t(80)}));
}
