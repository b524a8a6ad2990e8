#include "input/input_handlers.hpp"
#include "input/input_injector.hpp"
#include "media/capture_region.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "support/packet_bytes.hpp"
#include "unit/engine/run_task.hpp"
#include "webrtc/fake/fake_data_channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace ovra {
namespace {

using platform::FakeInputSink;
using platform::KeyboardRecord;
using platform::MouseRecord;
using test::run_task;
namespace pb = test;

class InputHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_input_sink(sink);
        capture_region().store({0, 0, 1920, 1080});
    }

    // The keys of every injected key-down record, in order.
    std::vector<std::uint16_t> pressed_keys() {
        std::vector<std::uint16_t> out;
        for (auto& call : sink->calls())
            for (auto& r : call)
                if (auto* k = std::get_if<KeyboardRecord>(&r); k && !(k->flags & 0x2)) out.push_back(k->scan);
        return out;
    }

    // Runs `fn` and returns what it wrote to standard error.
    template <class F>
    std::string stderr_of(F fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }

    std::shared_ptr<FakeInputSink> sink = std::make_shared<FakeInputSink>();
};

// A channel as the dispatch wires it: every message goes to the handler with the session's cell, in
// a lane of the channel's own; closing an input-control channel releases what the session holds.
std::shared_ptr<FakeDataChannel> input_channel(const char* label, ReplayCellPtr cell,
                                               std::shared_ptr<InputSession> session = std::make_shared<InputSession>()) {
    auto ch = std::make_shared<FakeDataChannel>(label, DataChannelState::Open);
    const bool control = std::string_view(label) == "input-control";
    auto lane = new_input_lane(std::move(session));
    ch->set_message_handler([cell, control, lane](std::vector<std::uint8_t> bytes) {
        return control ? on_input_control_message(std::move(bytes), cell, lane)
                       : on_input_unreliable_message(std::move(bytes), cell, lane);
    });
    if (control) ch->set_close_handler([lane] { return on_input_control_close(lane); });
    return ch;
}

void deliver(FakeDataChannel& ch, std::vector<std::uint8_t> bytes) {
    run_task([&] { return ch.receive(std::move(bytes)); });
}

TEST_F(InputHandlersTest, ReplaysAreDroppedPerCell) {
    auto control_cell = new_replay_cell(), unreliable_cell = new_replay_cell();
    auto control = input_channel("input-control", control_cell);
    auto unreliable = input_channel("input-unreliable", unreliable_cell);

    const std::string log = stderr_of([&] {
        for (std::uint32_t seq : {1u, 2u, 3u, 2u}) deliver(*control, pb::key(seq, true, 0x41 + seq));
        // The other channel of the session is judged against its own cell.
        for (std::uint32_t seq : {1u, 2u, 3u}) deliver(*unreliable, pb::key(seq, true, 0x30 + seq));
        // Unordered: 6 overtakes 5.
        for (std::uint32_t seq : {6u, 5u}) deliver(*unreliable, pb::key(seq, true, 0x30 + seq));
    });
    EXPECT_EQ(log,
              "[security input-control] packet rejected: 網路連線錯誤: 重放攻擊防禦：序號未遞增或過期 (收到: 2, 當前最新: 3)\n"
              "[security input-unreliable] packet rejected: 網路連線錯誤: 重放攻擊防禦：序號未遞增或過期 (收到: 5, 當前最新: 6)\n");
    // B, C, D from control; 1, 2, 3, 6 from unreliable (scan codes of the US layout).
    EXPECT_EQ(pressed_keys(), (std::vector<std::uint16_t>{0x30, 0x2E, 0x20, 0x02, 0x03, 0x04, 0x07}));
    EXPECT_EQ(control_cell->load(), 3u);
    EXPECT_EQ(unreliable_cell->load(), 6u);
}

TEST_F(InputHandlersTest, ARecreatedChannelCountsAgainstTheSameCell) {
    auto cell = new_replay_cell();
    auto first = input_channel("input-control", cell);
    deliver(*first, pb::mouse_move(100, 0.1f, 0.1f));
    // The viewer re-creates its channel and numbers from 1 again.
    auto second = input_channel("input-control", cell);
    std::string log = stderr_of([&] {
        deliver(*second, pb::mouse_move(1, 0.2f, 0.2f));
        deliver(*second, pb::mouse_move(101, 0.3f, 0.3f));
    });
    EXPECT_EQ(log, "[security input-control] packet rejected: 網路連線錯誤: 重放攻擊防禦：序號未遞增或過期 (收到: 1, 當前最新: 100)\n");
    EXPECT_EQ(current_pointer_position().x, 0.3f);
    // More than 256 below the last number passes (a restarted sender).
    deliver(*first, pb::mouse_move(400, 0.4f, 0.4f));
    auto third = input_channel("input-control", cell);
    log = stderr_of([&] { deliver(*third, pb::mouse_move(1, 0.5f, 0.5f)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(current_pointer_position().x, 0.5f);
}

TEST_F(InputHandlersTest, BadPacketsAreLoggedWithTheirDebugForm) {
    auto cell = new_replay_cell();
    auto unreliable = input_channel("input-unreliable", cell);
    auto control = input_channel("input-control", cell);
    const std::string log = stderr_of([&] {
        deliver(*unreliable, std::vector<std::uint8_t>(5, 0));
        deliver(*control, pb::PacketBytes(9).u8(0x42));
    });
    EXPECT_EQ(log,
              "[input-unreliable] deserialize failed: NetworkError(\"安全輸入封包長度不足\")\n"
              "[input-control] deserialize failed: NetworkError(\"未知的輸入事件類型: 0x42\")\n");
    EXPECT_EQ(cell->load(), 0u) << "a failing packet leaves the cell";
    EXPECT_TRUE(sink->calls().empty());
}

TEST_F(InputHandlersTest, AnInjectionFailureIsLoggedAfterTheCellMoved) {
    auto cell = new_replay_cell();
    auto control = input_channel("input-control", cell);
    sink->refuse = true;
    sink->error = 1;
    const std::string log = stderr_of([&] { deliver(*control, pb::mouse_move(7, 0.5f, 0.5f)); });
    EXPECT_EQ(log, "[input-control] simulate failed: 系統層級錯誤: Windows SendInput(single) 呼叫失敗: sent=0, error=1\n");
    EXPECT_EQ(cell->load(), 7u);
}

TEST_F(InputHandlersTest, ResetStateAlwaysPassesAndMovesTheCellDown) {
    auto cell = new_replay_cell();
    cell->store(10);
    auto control = input_channel("input-control", cell);
    deliver(*control, pb::reset_state(3));
    EXPECT_EQ(cell->load(), 3u);
    EXPECT_EQ(sink->calls().size(), 9u);
}

// Every key a session's viewer holds goes, whatever road the release takes; the modifiers and the
// three buttons always go (by virtual key), then the session's other keys; nothing of another session.
TEST_F(InputHandlersTest, EveryKeyASessionHoldsIsReleasedOnResetStateOnCloseAndAtItsEnd) {
    using Release = std::function<void(FakeDataChannel& control, const std::shared_ptr<InputSession>& session)>;
    const struct {
        const char* road;
        Release release;
    } cases[] = {
        {"a ResetState packet", [](FakeDataChannel& c, auto&) { deliver(c, pb::reset_state(100)); }},
        {"the channel's close", [](FakeDataChannel& c, auto&) { run_task([&] { return c.remote_close(); }); }},
        {"the offering host's close", [](FakeDataChannel&, auto& s) {
             run_task([&] { return core_on_input_control_close(new_input_lane(s)); });
         }},
        {"the session's end", [](FakeDataChannel&, auto& s) { run_task([&] { return end_input_session(s); }); }},
    };
    const FakeInputSink::Call nine_first{KeyboardRecord{160, 0, 0x2}};
    const FakeInputSink::Call nine_last{MouseRecord{0, 0, 0, 0x54}};
    auto up = [](KeyboardRecord k) { return FakeInputSink::Call{k}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        auto session = std::make_shared<InputSession>(), other = std::make_shared<InputSession>();
        auto control = input_channel("input-control", new_replay_cell(), session);
        auto unreliable = input_channel("input-unreliable", new_replay_cell(), session);
        auto others = input_channel("input-control", new_replay_cell(), other);
        std::uint32_t seq = 0;
        // Shift, A, the left arrow, Backspace, Delete and Pause (a key without a scan code) held; B
        // pressed and let go; A pressed again through the other channel; the left button held.
        for (std::uint16_t vk : {0x10, 0x41, 37, 8, 46, 0x13, 0x42}) deliver(*control, pb::key(++seq, true, vk));
        deliver(*control, pb::key(++seq, false, 0x42));
        deliver(*unreliable, pb::key(1, true, 0x41));
        deliver(*control, pb::mouse_button(++seq, true, 1, 0.5f, 0.5f));
        deliver(*others, pb::key(1, true, 0x43));
        sink->take_calls();
        testing::internal::CaptureStdout();
        c.release(*control, session);
        (void)testing::internal::GetCapturedStdout();

        auto calls = sink->take_calls();
        ASSERT_EQ(calls.size(), 9u + 5u);
        EXPECT_EQ(calls[0], nine_first);
        EXPECT_EQ(calls[8], nine_last);
        const std::vector<FakeInputSink::Call> rest(calls.begin() + 9, calls.end());
        const std::vector<FakeInputSink::Call> want{up({0, 0x1E, 0xA}), up({0, 0x4B, 0xB}), up({0, 0x0E, 0xA}),
                                                    up({0, 0x53, 0xB}), up({0x13, 0, 0x2})};
        EXPECT_TRUE(std::ranges::is_permutation(rest, want));

        // What the other session holds stays down until its own release.
        run_task([&] { return end_input_session(other); });
        calls = sink->take_calls();
        ASSERT_EQ(calls.size(), 10u);
        EXPECT_EQ(calls.back(), up({0, 0x2E, 0xA}));
    }
}

// A session that has ended injects nothing more: not its late packets, not a late release (which
// would let go of the modifiers its successor's viewer holds).
TEST_F(InputHandlersTest, AnEndedSessionInjectsNothingMore) {
    auto session = std::make_shared<InputSession>();
    auto control = input_channel("input-control", new_replay_cell(), session);
    deliver(*control, pb::key(1, true, 0x41));
    run_task([&] { return end_input_session(session); });
    ASSERT_EQ(sink->take_calls().size(), 1u + 10u);
    deliver(*control, pb::key(2, true, 0x42));
    deliver(*control, pb::text(3, "late"));
    deliver(*control, pb::reset_state(4));
    testing::internal::CaptureStdout();
    run_task([&] { return control->remote_close(); });
    (void)testing::internal::GetCapturedStdout();
    run_task([&] { return end_input_session(session); });
    EXPECT_TRUE(sink->calls().empty());
}

TEST_F(InputHandlersTest, RemoteInputCommand) {
    remote_input_replay_cell().store(0);  // the command's cell lives as long as the process
    auto call = [](std::vector<std::uint8_t> bytes) { return run_task([&] { return handle_remote_input(std::move(bytes)); }); };
    std::string log = stderr_of([&] {
        EXPECT_TRUE(call(pb::mouse_move(1, 0.5f, 0.5f)));
        EXPECT_TRUE(call(pb::mouse_move(1, 0.5f, 0.5f)));  // replayed: resolves all the same
        EXPECT_TRUE(call(std::vector<std::uint8_t>(3, 0)));
    });
    EXPECT_EQ(log,
              "[security] 封包遭拒（重放防護）: 網路連線錯誤: 重放攻擊防禦：序號未遞增或過期 (收到: 1, 當前最新: 1)\n"
              "[input] 反序列化失敗: NetworkError(\"安全輸入封包長度不足\")\n");
    EXPECT_EQ(remote_input_replay_cell().load(), 1u);

    sink->refuse = true;
    sink->error = 22;
    log = stderr_of([&] {
        EXPECT_EQ(call(pb::mouse_move(2, 0.5f, 0.5f)),
                  std::unexpected(std::string("系統層級錯誤: Windows SendInput(single) 呼叫失敗: sent=0, error=22")));
    });
    EXPECT_EQ(log, "") << "an injection failure is the command's rejection, not a log line";
}

// The calls of a text's characters (press and release of each UTF-16 unit).
bool is_text(const FakeInputSink::Call& call) {
    auto* k = std::get_if<KeyboardRecord>(&call[0]);
    return k && (k->flags & 0x4);
}
bool is_reset(const FakeInputSink::Call& call) { return call == FakeInputSink::Call{KeyboardRecord{160, 0, 0x2}}; }

// Waits for the sink to have seen `n` calls (the injection thread works on after a handler returns).
std::vector<FakeInputSink::Call> wait_for_calls(FakeInputSink& sink, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sink.calls().size() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sink.calls();
}

TEST_F(InputHandlersTest, LargeTextIsTypedWhole) {
    std::string text;
    while (text.size() < 60 * 1024) text += "ab\xC3\xA9\xF0\x9F\x98\x80";  // a b é U+1F600
    auto cell = new_replay_cell();
    auto control = input_channel("input-control", cell);
    EXPECT_EQ(stderr_of([&] { deliver(*control, pb::text(1, text)); }), "");
    const std::size_t units = text.size() / 8 * 5;  // a, b, é and two halves per group of 8 bytes
    EXPECT_EQ(wait_for_calls(*sink, 2 * units).size(), 2 * units);
}

// A long text of characters without a key takes the viewer's display a long time to type. The channel
// is read on meanwhile: a ResetState releases what is held between two slices of the text, the keys
// after the text wait for it, and the ResetState is applied again in its place.
TEST_F(InputHandlersTest, AResetStateGoesAheadOfALongTextAndTheKeysBehindItKeepTheirPlace) {
    sink->call_time = std::chrono::microseconds(100);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\xE6\x97\xA5";  // 日
    auto control = input_channel("input-control", new_replay_cell());
    deliver(*control, pb::key(1, true, 0x10));
    deliver(*control, pb::text(2, text));
    deliver(*control, pb::key(3, true, 0x42));
    deliver(*control, pb::key(4, false, 0x42));
    deliver(*control, pb::reset_state(5));

    const auto calls = wait_for_calls(*sink, 1 + 4000 + 9 + 2 + 9);
    ASSERT_EQ(calls.size(), 1u + 4000 + 9 + 2 + 9);
    const auto first_reset = std::ranges::find_if(calls, is_reset) - calls.begin();
    const auto last_text = calls.rend() - std::ranges::find_if(calls.rbegin(), calls.rend(), is_text) - 1;
    EXPECT_LT(first_reset, last_text) << "released only once the text was typed";
    EXPECT_EQ(std::ranges::count_if(calls, is_text), 4000);
    EXPECT_EQ(calls[std::size_t(last_text) + 1], (FakeInputSink::Call{KeyboardRecord{0, 0x30, 0x8}}));  // B down
    EXPECT_EQ(calls[std::size_t(last_text) + 2], (FakeInputSink::Call{KeyboardRecord{0, 0x30, 0xA}}));
    EXPECT_TRUE(is_reset(calls[std::size_t(last_text) + 3]));
}

// Other viewers' input, and the end of the typing session (a new viewer's set-up waits for it), come
// in between two slices; the rest of an ended session's text is dropped.
TEST_F(InputHandlersTest, OtherInputAndTheSessionsEndGoBetweenTheSlicesOfAText) {
    sink->call_time = std::chrono::microseconds(100);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\xE6\x97\xA5";
    auto typing = std::make_shared<InputSession>();
    auto control = input_channel("input-control", new_replay_cell(), typing);
    auto other = input_channel("input-control", new_replay_cell());
    deliver(*control, pb::text(1, text));
    deliver(*other, pb::key(1, true, 0x43));
    run_task([&] { return end_input_session(typing); });

    const auto calls = sink->calls();
    const auto c_down = std::ranges::find(calls, FakeInputSink::Call{KeyboardRecord{0, 0x2E, 0x8}});
    ASSERT_NE(c_down, calls.end());
    EXPECT_GT(std::count_if(c_down, calls.end(), is_text), 0) << "the key waited for the whole text";
    const auto reset = std::ranges::find_if(calls, is_reset);
    ASSERT_NE(reset, calls.end());
    EXPECT_EQ(std::count_if(reset, calls.end(), is_text), 0) << "typing went on after the session's end";
    EXPECT_LT(std::ranges::count_if(calls, is_text), 4000);
}

// Two channels typing at once share the injection thread slice by slice: each text arrives whole and
// in order, cut only at slice boundaries.
TEST_F(InputHandlersTest, ConcurrentTextsShareTheThreadBySlices) {
    const std::string a(410, 'a'), b(410, 'b');
    auto first = input_channel("input-control", new_replay_cell());
    auto second = input_channel("input-control", new_replay_cell());
    std::thread t1([&] { deliver(*first, pb::text(1, a)); });
    std::thread t2([&] { deliver(*second, pb::text(1, b)); });
    t1.join();
    t2.join();
    std::string typed;
    for (auto& call : wait_for_calls(*sink, 2 * 820))
        if (auto& k = std::get<KeyboardRecord>(call[0]); !(k.flags & 0x2)) typed += static_cast<char>(k.scan);
    ASSERT_EQ(typed.size(), 820u);
    EXPECT_EQ(std::ranges::count(typed, 'a'), 410);
    // Every run of one text's characters that the text goes on after is a whole number of slices.
    for (std::size_t at = 0; at < typed.size();) {
        const std::size_t end = typed.find_first_not_of(typed[at], at);
        if (end == std::string::npos) break;
        if (typed.find(typed[at], end) != std::string::npos) {
            EXPECT_EQ((end - at) % kTextSlice, 0u) << "a text cut inside a slice at " << end;
        }
        at = end;
    }
}

// The page hands each packet of an offline pairing on without waiting for the last: a key pressed
// right after a pasted text comes after the whole text, and each call resolves with its own outcome.
TEST_F(InputHandlersTest, OnThePairingRoadAKeyAfterAPastedTextWaitsForTheWholeText) {
    remote_input_replay_cell().store(0);
    sink->call_time = std::chrono::microseconds(100);
    const std::string paste(400, 'p');
    auto paste_call = std::async(std::launch::async, [&] {
        return run_task([&] { return handle_remote_input(pb::text(1, paste)); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto enter = run_task([&] { return handle_remote_input(pb::key(2, true, 0x0D)); });
    EXPECT_TRUE(enter);
    EXPECT_TRUE(paste_call.get());

    const auto calls = sink->calls();
    ASSERT_EQ(calls.size(), 2 * paste.size() + 1);
    EXPECT_EQ(std::ranges::count_if(calls, is_text), std::ptrdiff_t(2 * paste.size()));
    EXPECT_FALSE(is_text(calls.back())) << "Enter went into the text";
}

// A viewer that keeps sending behind a text waits for room once its lane is full.
TEST_F(InputHandlersTest, TheEventsQueuedBehindATextAreBounded) {
    sink->call_time = std::chrono::milliseconds(1);
    auto control = input_channel("input-control", new_replay_cell());
    deliver(*control, pb::text(1, std::string(2000, 'x')));
    for (std::uint32_t seq = 2; seq < 2 + kLaneEvents; ++seq) deliver(*control, pb::mouse_move(seq, 0.5f, 0.5f));
    auto more = std::async(std::launch::async, [&] { deliver(*control, pb::mouse_move(1000, 0.5f, 0.5f)); });
    EXPECT_EQ(more.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "queued without bound";
    sink->call_time = std::chrono::microseconds(0);
    more.get();
    wait_for_calls(*sink, 4000 + kLaneEvents + 1);
}

}  // namespace
}  // namespace ovra
