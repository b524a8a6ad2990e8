// On a private X server with XTest: packets handed to the input handlers move the real pointer onto
// the captured monitor's pixels, click, scroll and type into a small test window.
#include "engine/utf8.hpp"
#include "input/input_handlers.hpp"
#include "input/input_injector.hpp"
#include "media/capture_region.hpp"
#include "platform/input_sink.hpp"
#include "platform/screen_capture.hpp"
#include "support/components.hpp"
#include "support/packet_bytes.hpp"
#include "support/xvfb.hpp"
#include "unit/engine/run_task.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <thread>

#include "support/x_test_window.hpp"

namespace ovra {
namespace {

namespace pb = test;
using test::run_task;
using test::XTestWindow;

// Starts the test's X server; ends the test when there is none.
#define START(screen)                                  \
    do {                                               \
        start(screen);                                 \
        if (HasFatalFailure() || IsSkipped()) return;  \
    } while (false)

class XTestInput : public ::testing::Test {
protected:
    void start(const char* screen) {
        xvfb = std::make_unique<test::PrivateXvfb>(screen);
        OVRA_REQUIRE(!xvfb->display().empty(), "Xvfb is not available");
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        install_input_sink(std::shared_ptr<platform::InputSink>(platform::make_xtest_input_sink(xvfb->display())));
    }
    void TearDown() override {
        // A text is typed after its handler returns: the session's end waits for what is under way,
        // so nothing reaches the display once it is gone.
        run_task([&] { return end_input_session(session); });
        install_input_sink(nullptr);  // back to the XTest sink of $DISPLAY
    }

    // Selects a monitor as the capture loop does: its rectangle becomes the capture region.
    MonitorInfo capture_monitor(std::size_t index) {
        auto capture = open_screen_capture();
        EXPECT_TRUE(capture) << capture.error();
        auto monitors = (*capture)->monitors();
        EXPECT_TRUE(monitors && monitors->size() > index);
        const MonitorInfo m = monitors->at(index);
        capture_region().store({m.left, m.top, m.width, m.height});
        return m;
    }

    void send(std::vector<std::uint8_t> packet) {
        run_task([&] { return on_input_control_message(std::move(packet), cell, lane); });
    }
    std::uint32_t next() { return ++seq; }

    // The normalised position of a pixel of the captured monitor.
    static std::pair<float, float> at(const MonitorInfo& m, int x, int y) {
        return {(float(x - m.left) + 0.5f) / float(m.width), (float(y - m.top) + 0.5f) / float(m.height)};
    }

    std::unique_ptr<test::PrivateXvfb> xvfb;
    ReplayCellPtr cell = new_replay_cell();
    std::shared_ptr<InputSession> session = std::make_shared<InputSession>();
    InputLanePtr lane = new_input_lane(session);
    std::uint32_t seq = 0;
};

TEST_F(XTestInput, PointerLandsOnTheMatchingPixelOfTheCapturedMonitor) {
    START("1280x800x24");
    capture_monitor(0);
    send(pb::mouse_move(next(), 0.25f, 0.75f));
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()), std::make_pair(320, 600));
    send(pb::mouse_move(next(), 1.0f, 1.0f));  // the far edge stays on the screen
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()), std::make_pair(1279, 799));
    send(pb::PacketBytes(next()).u8(7).f32(-0.5f).f32(-0.25f));  // relative, from the stored position
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()), std::make_pair(640, 600));
}

TEST_F(XTestInput, PointerOnTheSecondMonitorOfATwoMonitorLayout) {
    START("3200x1080x24");
    const std::string setup = "DISPLAY=" + xvfb->display() +
                              " sh -c 'xrandr --setmonitor LEFT 1920/508x1080/286+0+0 screen &&"
                              " xrandr --setmonitor RIGHT 1280/338x1024/270+1920+56 none' >/dev/null";
    ASSERT_EQ(std::system(setup.c_str()), 0);
    const MonitorInfo right = capture_monitor(1);
    ASSERT_EQ(right.left, 1920);
    ASSERT_EQ(right.top, 56);
    send(pb::mouse_move(next(), 0.25f, 0.75f));
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()), std::make_pair(1920 + 320, 56 + 768));
    send(pb::mouse_move(next(), 0.0f, 0.0f));
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()), std::make_pair(1920, 56));
    // The far edges of the left monitor are its own last pixels, not the right monitor's first.
    capture_monitor(0);
    send(pb::mouse_move(next(), 1.0f, 1.0f));
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()), std::make_pair(1919, 1079));
    send(pb::mouse_move(next(), std::numeric_limits<float>::infinity(), 0.5f));
    EXPECT_EQ(XTestWindow::pointer(xvfb->display()).first, 1919);
}

TEST_F(XTestInput, ButtonsWheelAndKeysReachAWindow) {
    START("1280x800x24");
    const MonitorInfo m = capture_monitor(0);
    XTestWindow window(xvfb->display(), 100, 100, 200, 150);
    ASSERT_TRUE(window.ok());
    auto [x, y] = at(m, 200, 175);
    for (std::uint8_t button : {2, 3, 1}) {  // right, middle, left on the wire
        send(pb::mouse_button(next(), true, button, x, y));
        send(pb::mouse_button(next(), false, button, x, y));
    }
    send(pb::PacketBytes(next()).u8(4).u16(0).u16(120));             // one notch away from the user
    send(pb::PacketBytes(next()).u8(4).u16(0).u16(std::uint16_t(-60)));
    send(pb::PacketBytes(next()).u8(4).u16(0).u16(std::uint16_t(-60)));  // two half notches make one
    send(pb::key(next(), true, 65));
    send(pb::key(next(), false, 65));
    send(pb::key(next(), true, 37));
    send(pb::key(next(), false, 37));
    const auto got = window.wait_for([](const auto& r) { return r.buttons.size() >= 5 && r.keycodes.size() >= 2; });
    EXPECT_EQ(got.buttons, (std::vector<unsigned>{3, 2, 1, 4, 5}));
    EXPECT_EQ(got.keycodes, (std::vector<unsigned>{38, 113}));  // A, left arrow
}

// Wheel amounts in units of 120 a notch, positive away from the user (button 4), as the sink gets
// them: steps add up across records, the remainder waits for the next record of the same direction,
// and a turn the other way starts from nothing. Each sequence goes to a sink of its own and ends with
// a left click, so that every wheel step it made has arrived before the click.
TEST_F(XTestInput, WheelStepsAddUpAcrossRecords) {
    START("1280x800x24");
    const MonitorInfo m = capture_monitor(0);
    XTestWindow window(xvfb->display(), 100, 100, 200, 150);
    ASSERT_TRUE(window.ok());
    auto [x, y] = at(m, 200, 175);
    send(pb::mouse_move(next(), x, y));
    struct Case {
        std::vector<std::int16_t> amounts;
        std::vector<unsigned> steps;
    } cases[] = {
        {{120}, {4}},
        {{60}, {}},
        {{60, 60}, {4}},
        {{60, 60, 60}, {4}},
        {{180, 60}, {4, 4}},
        {{-120, -60, -60}, {5, 5}},
        {{60, -120}, {5}},
        {{-60, 120, 60}, {4}},
        {{-100, 20, 100}, {4}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.amounts));
        install_input_sink(std::shared_ptr<platform::InputSink>(platform::make_xtest_input_sink(xvfb->display())));
        for (std::int16_t a : c.amounts) send(pb::PacketBytes(next()).u8(4).u16(0).u16(std::uint16_t(a)));
        send(pb::mouse_button(next(), true, 1, x, y));  // left
        send(pb::mouse_button(next(), false, 1, x, y));
        const auto got = window.wait_for([&](const auto& r) { return r.buttons.size() > seen && r.buttons.back() == 1; });
        EXPECT_EQ(std::vector<unsigned>(got.buttons.begin() + std::ptrdiff_t(seen), got.buttons.end() - 1), c.steps);
        seen = got.buttons.size();
    }
}

// Shift, A, Backspace, the left arrow and Delete held (keycodes 50, 38, 22, 113, 119): the server
// repeats all but Shift while they are down. A ResetState, and the session's end, let go of each.
TEST_F(XTestInput, ResetStateAndTheSessionsEndReleaseEveryHeldKey) {
    START("1280x800x24");
    const unsigned keycodes[] = {50, 38, 22, 113, 119};
    auto hold_all = [&] {
        for (std::uint16_t vk : {16, 0x41, 8, 37, 46}) send(pb::key(next(), true, vk));
        for (unsigned kc : keycodes) EXPECT_TRUE(XTestWindow::key_down(xvfb->display(), kc)) << kc;
    };
    auto none_down = [&] {
        for (unsigned kc : keycodes) EXPECT_FALSE(XTestWindow::key_down(xvfb->display(), kc)) << kc;
    };
    hold_all();
    send(pb::reset_state(next()));
    none_down();
    hold_all();
    run_task([&] { return end_input_session(session); });
    none_down();
}

// A long text of characters without a key (each typed through a spare keycode bound for it) is typed
// slice by slice: a ResetState sent behind it releases the held Shift long before the text is done,
// and the text still arrives whole.
TEST_F(XTestInput, AResetStateBehindALongTextIsNotKeptWaiting) {
    START("1280x800x24");
    XTestWindow window(xvfb->display(), 100, 100, 200, 150);
    ASSERT_TRUE(window.ok());
    std::string text;
    std::u32string want;
    for (int i = 0; i < 300; ++i) {
        const char32_t c = U'\u4E00' + char32_t(i % 40);  // CJK ideographs: no key on the US layout
        append_utf8(text, c);
        want += c;
    }
    send(pb::key(next(), true, 16));
    send(pb::text(next(), text));
    send(pb::reset_state(next()));
    const auto released_at = window.received().text.size();
    EXPECT_FALSE(XTestWindow::key_down(xvfb->display(), 50));
    EXPECT_LT(released_at, want.size() / 2) << "Shift was held until the text was typed";
    EXPECT_EQ(window.wait_for_text(want.size()), want);
}

TEST_F(XTestInput, TextArrivesAsTheseCharacters) {
    START("1280x800x24");
    capture_monitor(0);
    XTestWindow window(xvfb->display(), 100, 100, 200, 150);
    ASSERT_TRUE(window.ok());
    const std::u32string want = U"Aé😀 z\nü€";
    send(pb::text(next(), "A\xC3\xA9\xF0\x9F\x98\x80 z\r\n\xC3\xBC\xE2\x82\xAC"));
    EXPECT_EQ(window.wait_for_text(want.size()), want);
    // More characters without a key than there are spare keycodes, some of them twice.
    const std::string many = "\xC3\xA4\xC3\xB6\xC3\x9F\xC3\xA7\xC3\xB1\xC3\xB8\xC3\xA5\xC3\xA6\xC5\x93\xC2\xA3"
                             "\xC2\xA5\xC2\xA9\xC2\xAE\xC2\xB0\xC2\xB1\xC2\xB5\xC2\xB6\xE6\x97\xA5\xE6\x9C\xAC"
                             "\xCE\xA9\xC3\xA4\xC3\xB6\xE2\x9C\x93";
    send(pb::text(next(), many));
    const std::u32string want_many = want + U"äößçñøåæœ£¥©®°±µ¶日本Ωäö✓";
    EXPECT_EQ(window.wait_for_text(want_many.size()), want_many);
}

TEST_F(XTestInput, TwoChannelsTypingAtOnceDoNotGarbleEachOther) {
    START("1280x800x24");
    XTestWindow window(xvfb->display(), 100, 100, 200, 150);
    ASSERT_TRUE(window.ok());
    const std::string a = "alpha one \xC3\xA9t\xC3\xA9 ", b = "BETA TWO \xC3\xBC\xC3\xBC ";
    const std::u32string ua = U"alpha one été ", ub = U"BETA TWO üü ";
    auto first = new_replay_cell(), second = new_replay_cell();
    auto first_lane = new_input_lane(session), second_lane = new_input_lane(session);
    std::thread t1([&] {
        for (std::uint32_t i = 1; i <= 3; ++i)
            run_task([&] { return on_input_control_message(pb::text(i, a), first, first_lane); });
    });
    std::thread t2([&] {
        for (std::uint32_t i = 1; i <= 3; ++i)
            run_task([&] { return on_input_unreliable_message(pb::text(i, b), second, second_lane); });
    });
    t1.join();
    t2.join();
    const std::u32string typed = window.wait_for_text(3 * (ua.size() + ub.size()));
    // Whatever the order, each text arrives whole.
    std::u32string rest = typed;
    int seen_a = 0, seen_b = 0;
    while (!rest.empty()) {
        if (rest.starts_with(ua)) rest.erase(0, ua.size()), ++seen_a;
        else if (rest.starts_with(ub)) rest.erase(0, ub.size()), ++seen_b;
        else break;
    }
    EXPECT_TRUE(rest.empty()) << "garbled from " << (typed.size() - rest.size());
    EXPECT_EQ(seen_a, 3);
    EXPECT_EQ(seen_b, 3);
}

}  // namespace
}  // namespace ovra
