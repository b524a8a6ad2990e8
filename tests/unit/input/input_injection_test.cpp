/*
 * Checks how input events turn into the records handed to the system's injection call, with a fake
 * sink that records the calls. The fixture tests pass an event through simulate_input_event and
 * compare what the sink kept, so the grouping of records into calls counts as well as their order.
 * Pointer mapping also reads two process-wide values, the capture region and the last pointer
 * position, which the fixture clears before each of its tests. Slicing text needs neither sink nor
 * shared state and is tested as a plain function.
 */
#include "input/input_injection.hpp"
#include "media/capture_region.hpp"
#include "platform/fake/fake_input_sink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovra {
namespace {

using platform::FakeInputSink;
using platform::InputRecord;
using platform::KeyboardRecord;
using platform::MouseRecord;

class InjectionTest : public ::testing::Test {
protected:
    // Both values outlive a fixture, so a region or position left by one test would shift the
    // coordinates of the next. An empty region stands for no captured monitor, which selects a
    // different mapping from a real one.
    void SetUp() override {
        capture_region().store({});
        pointer_position().store({});
    }
    // Calls recorded earlier are discarded first, so the result belongs to this event alone. The
    // event must also report success, which is why tests of failing steps call
    // simulate_input_event themselves.
    std::vector<FakeInputSink::Call> run(const InputEvent& e) {
        sink.take_calls();
        EXPECT_TRUE(simulate_input_event(sink, e));
        return sink.take_calls();
    }
    // The expectations do not stop the test, but at() and std::get throw on a missing call or a
    // record of the wrong kind, so a bad result ends as a test failure, not as a read out of
    // bounds.
    MouseRecord single_mouse(const InputEvent& e) {
        auto calls = run(e);
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls.at(0).size(), 1u);
        return std::get<MouseRecord>(calls.at(0).at(0));
    }
    KeyboardRecord single_key(const InputEvent& e) {
        auto calls = run(e);
        EXPECT_EQ(calls.size(), 1u);
        return std::get<KeyboardRecord>(calls.at(0).at(0));
    }
    // Compares floats exactly, so an expected sum has to be written as the same float addition the
    // code performs, such as 0.5f + 0.1f.
    static void expect_pointer(float x, float y) {
        EXPECT_EQ(current_pointer_position().x, x);
        EXPECT_EQ(current_pointer_position().y, y);
    }

    // GoogleTest builds a new fixture for each test, so a changed screen, refusal or error code
    // does not carry over.
    FakeInputSink sink;
};

TEST_F(InjectionTest, AbsoluteMapping) {
    struct Case {
        MonitorRect region;
        platform::VirtualScreen screen;
        float x, y;
        MouseRecord want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // With a region, the fraction becomes a pixel of the virtual screen, scaled by 65535 / (size -
    // 1). On the second monitor x 0.5 is pixel 1920 + 960 = 2880, and 2880 * 65535 / 3839
    // truncates to 49164. Without a region, 0.5 * 65535 truncates to 32767 and the flags lack
    // 0x4000, the Windows flag that spreads the range over the whole virtual desktop.
    const Case cases[] = {
        // No monitor captured yet: the primary monitor's normalised space.
        {{}, {0, 0, 1920, 1080}, 0.5f, 0.5f, {32767, 32767, 0, 0x8001}},
        // One 1920x1080 monitor equal to the virtual screen.
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0.0f, 0.0f, {0, 0, 0, 0xC001}},
        // The far edge is the monitor's last pixel, not the first one past it.
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0f, 1.0f, {65535, 65535, 0, 0xC001}},
        // The second of two side by side.
        {{1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 0.5f, 0.0f, {49164, 0, 0, 0xC001}},
        {{1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 1.0f, 1.0f, {65535, 65535, 0, 0xC001}},
        // The first of them: its right edge stays off the second (pixel 1919 of 3840).
        {{0, 0, 1920, 1080}, {0, 0, 3840, 1080}, 1.0f, 0.0f, {1919 * 65535 / 3839, 0, 0, 0xC001}},
        // A virtual screen that starts left of the origin.
        {{0, 0, 1920, 1080}, {-1280, 0, 3200, 1080}, 0.0f, 0.5f, {1280 * 65535 / 3199, 540 * 65535 / 1079, 0, 0xC001}},
        // Clamping: out of range and infinities to the nearer edge, NaN counts as 0.
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.7f, -3.0f, {65535, 0, 0, 0xC001}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, nan, inf, {0, 65535, 0, 0xC001}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, -inf, nan, {0, 0, 0, 0xC001}},
        // A virtual screen of one pixel divides by nothing.
        {{0, 0, 1, 1}, {0, 0, 1, 1}, 1.0f, 1.0f, {0, 0, 0, 0xC001}},
    };
    for (const auto& c : cases) {
        capture_region().store(c.region);
        sink.screen = c.screen;
        EXPECT_EQ(single_mouse(input::MouseMove{c.x, c.y}), c.want) << c.x << "," << c.y;
    }
}

TEST_F(InjectionTest, MovesStoreThePositionAndRelativeMovesStartFromIt) {
    capture_region().store({0, 0, 1920, 1080});
    run(input::MouseMove{1.7f, -3.0f});
    expect_pointer(1.0f, 0.0f);
    run(input::MouseMove{0.95f, 0.5f});
    // Starts from the stored 0.95, so x reaches 1.05 and is clamped to 1 before it is stored,
    // while y stays in range.
    run(input::MouseRelativeMove{0.1f, 0.1f});
    expect_pointer(1.0f, 0.5f + 0.1f);
    run(input::MouseMove{std::numeric_limits<float>::quiet_NaN(), 0.25f});
    expect_pointer(0.0f, 0.25f);
    // The NaN move before this left x at 0; adding infinity clamps to the right edge, and y
    // becomes 0.25 + 0.25.
    run(input::MouseRelativeMove{std::numeric_limits<float>::infinity(), 0.25f});
    expect_pointer(1.0f, 0.5f);

    // A press or a pen move leaves it alone.
    run(input::MouseDown{0.1f, 0.9f, MouseButton::Left});
    run(input::PenMove{0.1f, 0.9f, 100, 0, 0});
    expect_pointer(1.0f, 0.5f);
}

// The move and the button change must share one call, because Windows inserts the records of a
// single SendInput call without other input in between. Split in two, another movement could put
// the click elsewhere.
TEST_F(InjectionTest, ButtonsGoInOneCallAfterTheMove) {
    capture_region().store({0, 0, 1920, 1080});
    struct Case {
        InputEvent event;
        std::uint32_t flag;
    };
    const Case cases[] = {
        {input::MouseDown{0, 0, MouseButton::Left}, 0x0002},   {input::MouseUp{0, 0, MouseButton::Left}, 0x0004},
        {input::MouseDown{0, 0, MouseButton::Right}, 0x0008},  {input::MouseUp{0, 0, MouseButton::Right}, 0x0010},
        {input::MouseDown{0, 0, MouseButton::Middle}, 0x0020}, {input::MouseUp{0, 0, MouseButton::Middle}, 0x0040},
    };
    for (const auto& c : cases) {
        auto calls = run(c.event);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (FakeInputSink::Call{MouseRecord{0, 0, 0, 0xC001}, MouseRecord{0, 0, 0, c.flag}}));
    }
}

TEST_F(InjectionTest, WheelAndPen) {
    // The wheel amount travels in an unsigned field, so -120 appears as its 32-bit two's
    // complement 0xFFFFFF88. The horizontal 300 leaves no record.
    EXPECT_EQ(single_mouse(input::MouseScroll{300, -120}), (MouseRecord{0, 0, 0xFFFFFF88u, 0x0800}));
    EXPECT_EQ(single_mouse(input::MouseScroll{0, 240}), (MouseRecord{0, 0, 240, 0x0800}));
    // The pen spans the whole virtual desktop, unclamped.
    capture_region().store({1920, 0, 1920, 1080});
    // The captured second monitor has no influence here: 0.5 * 65535 truncates to 32767, and 2.0
    // gives 131070, beyond the normal range.
    EXPECT_EQ(single_mouse(input::PenMove{0.5f, 2.0f, 0, 0, 0}), (MouseRecord{32767, 131070, 0, 0xC001}));
}

TEST_F(InjectionTest, KeysByScanCode) {
    struct Case {
        std::uint16_t vk;
        KeyboardRecord down;
    };
    // Flag 0x8 marks a record that goes by scan code and 0x1 an extended key. A key without a scan
    // code carries its virtual key instead, with the scan field and both flags zero.
    const Case cases[] = {
        {37, {0, 0x4B, 0x9}},    // left arrow: extended
        {65, {0, 0x1E, 0x8}},    // A
        {16, {0, 0x2A, 0x8}},    // shift, control, alt: the left keys
        {17, {0, 0x1D, 0x8}},
        {18, {0, 0x38, 0x8}},
        {160, {0, 0x2A, 0x8}},   {161, {0, 0x36, 0x8}},
        {163, {0, 0x1D, 0x9}},   // right control and alt: extended
        {165, {0, 0x38, 0x9}},
        {45, {0, 0x52, 0x9}},    {46, {0, 0x53, 0x9}},    {111, {0, 0x35, 0x9}},
        {144, {0, 0x45, 0x9}},   // num lock
        {91, {0, 0x5B, 0x9}},    {13, {0, 0x1C, 0x8}},    {0x7B, {0, 0x58, 0x8}},  // logo, enter, F12
        {0xAF, {0, 0x30, 0x9}},  // volume up
        {0x13, {0x13, 0, 0}},    // pause: no scan code, by virtual key
        {0x07, {0x07, 0, 0}},
    };
    for (const auto& c : cases) {
        // The press carries all four low modifier bits and the release none, yet the records
        // differ only in the key-up bit 0x2: modifiers do not alter what is injected. For the left
        // arrow the flags go from 0x9 to 0xB.
        EXPECT_EQ(single_key(input::KeyDown{c.vk, 0xF}), c.down) << c.vk;
        KeyboardRecord up = c.down;
        up.flags |= 0x2;
        EXPECT_EQ(single_key(input::KeyUp{c.vk, 0}), up) << c.vk;
    }
}

TEST_F(InjectionTest, TextGoesByUtf16UnitsInTwoCallsEach) {
    auto calls = run(input::TextInput{"a\xF0\x9F\x98\x80"});  // a, U+1F600
    std::vector<KeyboardRecord> got;
    for (auto& call : calls) {
        ASSERT_EQ(call.size(), 1u);
        got.push_back(std::get<KeyboardRecord>(call[0]));
    }
    // U+1F600 lies above the 16-bit range, so it is sent as the surrogates 0xD83D and 0xDE00.
    // Three units, each pressed (0x4) and released (0x6), make six calls.
    EXPECT_EQ(got, (std::vector<KeyboardRecord>{{0, 'a', 0x4}, {0, 'a', 0x6}, {0, 0xD83D, 0x4}, {0, 0xD83D, 0x6},
                                                {0, 0xDE00, 0x4}, {0, 0xDE00, 0x6}}));
}

TEST(TextSlices, EndOnCharactersAndNeverInsideALineBreak) {
    const std::string text = "a\xE6\x97\xA5\xF0\x9F\x98\x80\r\nb";  // a 日 U+1F600 CR LF b
    struct Case {
        // Offsets and ends are bytes, while the middle number counts characters. From 0, four
        // characters would end after CR at byte 9, but the end moves to 10 to keep LF with it. Too
        // large a count stops at the text's length, 11, and starting there returns 11 again.
        std::size_t from, characters, end;
    } cases[] = {{0, 1, 1}, {0, 2, 4}, {0, 3, 8}, {1, 2, 8}, {0, 4, 10}, {8, 1, 10}, {10, 1, 11}, {0, 16, 11}, {11, 5, 11}};
    for (const auto& c : cases) EXPECT_EQ(text_slice_end(text, c.from, c.characters), c.end) << c.from << "+" << c.characters;
}

// A refused release must not stop the later ones, or keys would stay held. The event still counts
// as successful, which run() checks. The last record's 0x54 combines the three button releases
// 0x04, 0x10 and 0x40.
TEST_F(InjectionTest, ResetStateMakesNineCallsEvenWhenAllFail) {
    sink.refuse = true;
    auto calls = run(input::ResetState{});
    std::vector<FakeInputSink::Call> want;
    for (std::uint16_t vk : {160, 161, 162, 163, 164, 165, 91, 92}) want.push_back({KeyboardRecord{vk, 0, 0x2}});
    want.push_back({MouseRecord{0, 0, 0, 0x54}});
    EXPECT_EQ(calls, want);
}

TEST_F(InjectionTest, ARefusedStepFailsWithItsLabel) {
    sink.refuse = true;
    sink.error = 13;
    struct Case {
        InputEvent event;
        const char* text;
        std::size_t calls;
    };
    const Case cases[] = {
        {input::MouseMove{0.5f, 0.5f}, "Windows SendInput(single) 呼叫失敗: sent=0, error=13", 1},
        {input::MouseDown{0, 0, MouseButton::Left}, "Windows SendInput(MouseDown) 呼叫失敗: sent=0, error=13", 1},
        {input::MouseUp{0, 0, MouseButton::Left}, "Windows SendInput(MouseUp) 呼叫失敗: sent=0, error=13", 1},
        {input::TextInput{"abc"}, "Windows SendInput(Unicode) 呼叫失敗: sent=0, error=13", 1},
    };
    // Refused calls are recorded too, so the count shows where the work stopped: "abc" would take
    // six calls but ends after the first. The one MouseMove among the cases leaves the position
    // checked below, since the button events do not store theirs.
    for (const auto& c : cases) {
        sink.take_calls();
        auto r = simulate_input_event(sink, c.event);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CoreError::system(c.text));
        EXPECT_EQ(sink.take_calls().size(), c.calls);
    }
    // The position is stored before the step.
    expect_pointer(0.5f, 0.5f);
}

}  // namespace
}  // namespace ovra
