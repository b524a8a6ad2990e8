#include "input/input_handlers.hpp"
#include "input/input_injector.hpp"
#include "media/capture_region.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "support/packet_bytes.hpp"
#include "unit/engine/run_task.hpp"
#include "webrtc/fake/fake_data_channel.hpp"

#include <gtest/gtest.h>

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

// A channel as the dispatch wires it: every message goes to the handler with the session's cell.
std::shared_ptr<FakeDataChannel> input_channel(const char* label, ReplayCellPtr cell) {
    auto ch = std::make_shared<FakeDataChannel>(label, DataChannelState::Open);
    const bool control = std::string_view(label) == "input-control";
    ch->set_message_handler([cell, control](std::vector<std::uint8_t> bytes) {
        return control ? on_input_control_message(std::move(bytes), cell)
                       : on_input_unreliable_message(std::move(bytes), cell);
    });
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

TEST_F(InputHandlersTest, ClosingTheControlChannelReleasesHeldKeys) {
    for (auto close : {&on_input_control_close, &core_on_input_control_close}) {
        sink->take_calls();
        testing::internal::CaptureStdout();
        run_task([&] { return close(); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[input-control] DataChannel closed, resetting input state to prevent stuck keys.\n");
        auto calls = sink->take_calls();
        ASSERT_EQ(calls.size(), 9u);
        EXPECT_EQ(calls.front(), (FakeInputSink::Call{KeyboardRecord{160, 0, 0x2}}));
        EXPECT_EQ(calls.back(), (FakeInputSink::Call{MouseRecord{0, 0, 0, 0x54}}));
    }
    sink->take_calls();
    run_task([] { return release_held_input(); });
    EXPECT_EQ(sink->calls().size(), 9u);
}

TEST_F(InputHandlersTest, RemoteInputCommand) {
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

TEST_F(InputHandlersTest, LargeTextIsTypedWhole) {
    std::string text;
    while (text.size() < 60 * 1024) text += "ab\xC3\xA9\xF0\x9F\x98\x80";  // a b é U+1F600
    auto cell = new_replay_cell();
    auto control = input_channel("input-control", cell);
    EXPECT_EQ(stderr_of([&] { deliver(*control, pb::text(1, text)); }), "");
    const std::size_t units = text.size() / 8 * 5;  // a, b, é and two halves per group of 8 bytes
    EXPECT_EQ(sink->calls().size(), 2 * units);
}

// Two channels typing at once: each text is typed whole, never mixed with the other.
TEST_F(InputHandlersTest, ConcurrentTextsDoNotInterleave) {
    const std::string a(400, 'a'), b(400, 'b');
    auto first = input_channel("input-control", new_replay_cell());
    auto second = input_channel("input-control", new_replay_cell());
    std::thread t1([&] { deliver(*first, pb::text(1, a)); });
    std::thread t2([&] { deliver(*second, pb::text(1, b)); });
    t1.join();
    t2.join();
    std::string typed;
    for (auto& call : sink->calls())
        if (auto& k = std::get<KeyboardRecord>(call[0]); !(k.flags & 0x2)) typed += static_cast<char>(k.scan);
    EXPECT_TRUE(typed == a + b || typed == b + a);
}

}  // namespace
}  // namespace ovra
