/*
 * Checks how a data channel that arrives on a session is sorted by its label and wired to
 * handlers. Apart from the label table, the tests build a ChannelFixture, pass fake channels to
 * on_data_channel_dispatch, then push messages or state changes through them and read back what
 * was sent, logged, injected or stored. A delivered message has taken effect when deliver returns,
 * while work started on the engine runtime is polled for with a ten-second limit. Stdout capture
 * has to start before the step whose lines are compared.
 */
#include "webrtc/channel_dispatch.hpp"

#include "file_transfer/protocol.hpp"
#include "input/input_injector.hpp"
#include "platform/fake/fake_clipboard_port.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "channel_fixture.hpp"
#include "support/heap.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace ovra;
using namespace ovra::test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ChannelDispatch, LabelsByLengthThenBytes) {
    // Fixed labels match exactly: other case, a trailing space or one changed byte gives Unknown.
    // A data lane needs only its prefix with the final dash, so "file-transfer-data-" is a lane
    // and "file-transfer-data" is not. The NUL case passes its length of 10, because a string
    // built from the literal alone would stop at nine bytes and repeat the valid label.
    const std::pair<std::string, ChannelKind> cases[] = {
        {"clipboard", ChannelKind::Clipboard},
        {"input-control", ChannelKind::InputControl},
        {"file-transfer", ChannelKind::LegacyFileTransfer},
        {"system-control", ChannelKind::SystemControl},
        {"input-unreliable", ChannelKind::InputUnreliable},
        {"file-transfer-control", ChannelKind::FileTransferControl},
        {"file-transfer-data-0", ChannelKind::FileDataLane},
        {"file-transfer-data-12", ChannelKind::FileDataLane},  // 21 bytes, not the control channel
        {"file-transfer-data-recovery-1700000000000-1", ChannelKind::FileDataLane},
        {"file-transfer-data-", ChannelKind::FileDataLane},
        {"file-transfer-data", ChannelKind::Unknown},
        {"Clipboard", ChannelKind::Unknown},
        {"clipboard ", ChannelKind::Unknown},
        {"input-controls", ChannelKind::Unknown},
        {"file-transfer-contro1", ChannelKind::Unknown},
        {"", ChannelKind::Unknown},
        {std::string("clipboard\0", 10), ChannelKind::Unknown},
    };
    for (const auto& [label, kind] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(classify_channel_label(label), kind);
    }
}

TEST(ChannelDispatch, EachChannelGetsTheHandlersOfItsLabel) {
    struct Case {
        std::string label;
        bool open_handler, close_handler;
        std::vector<std::string> arrival_lines;
    };
    const Case cases[] = {
        {"clipboard", true, false, {"Native 接收到 DataChannel: clipboard"}},
        {"system-control", false, false, {"Native 接收到 DataChannel: system-control"}},
        {"input-control", false, true,
         {"Native 接收到 DataChannel: input-control", "[input-control] 已綁定 on_message，等待接收點擊事件..."}},
        {"input-unreliable", false, false, {"Native 接收到 DataChannel: input-unreliable"}},
        {"file-transfer-control", true, true, {"Native 接收到 DataChannel: file-transfer-control"}},
        {"file-transfer", true, true, {"Native 接收到 DataChannel: file-transfer"}},
        {"file-transfer-data-0", false, true, {"Native 接收到 DataChannel: file-transfer-data-0"}},
        {"Clipboard", false, false, {"Native 接收到 DataChannel: Clipboard"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChannelFixture f;
        auto channel = std::make_shared<FakeDataChannel>(c.label);
        testing::internal::CaptureStdout();
        on_data_channel_dispatch(f.session, channel);
        EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()), c.arrival_lines);
        EXPECT_EQ(channel->has_open_handler(), c.open_handler);
        EXPECT_EQ(channel->has_close_handler(), c.close_handler);
        // Holds for unknown labels too, whose messages are still received so that they can be
        // logged.
        EXPECT_TRUE(channel->has_message_handler());
    }
}

TEST(ChannelDispatch, FileChannelsTakeTheirSlotsBeforeTheyOpen) {
    ChannelFixture f;
    auto control = std::make_shared<FakeDataChannel>("file-transfer-control");
    auto lane = std::make_shared<FakeDataChannel>("file-transfer-data-recovery-1");
    auto legacy = std::make_shared<FakeDataChannel>("file-transfer");
    on_data_channel_dispatch(f.session, control);
    on_data_channel_dispatch(f.session, lane);
    on_data_channel_dispatch(f.session, legacy);
    EngineState& s = f.app.state();
    // Each value is copied out under its lock, and the guard is a temporary that ends with its
    // statement, so the four locks are taken one after another and not held together. The receiver
    // only has to exist.
    auto slots = [&]() -> Task<bool> {
        const auto control_slot = *co_await s.file_control_channel.lock();
        const auto legacy_slot = *co_await s.legacy_file_channel.lock();
        const auto lanes = *co_await s.file_data_lanes.lock();
        const auto receiver = *co_await s.file_receiver.lock();
        co_return control_slot == control && legacy_slot == legacy && lanes.size() == 1 && lanes[0] == lane && receiver;
    };
    // The slots may be filled after dispatch returns, so the check repeats until it passes or time
    // runs out; a timeout then fails the final check below.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!run_task(slots) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(run_task(slots));
}

// One viewer opening more file channels gets no more memory: the receivers of all its control and
// legacy channels hold frames that arrive ahead of their data against one budget per session.
TEST(ChannelDispatch, FileReceiversOfASessionShareOneReorderBudget) {
    // Declared before the fixture so that they are destroyed after it: the directory and the
    // environment outlast the session and its receivers.
    TempDir home("ovra-dispatch-home");
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
    ChannelFixture f;
    const std::size_t cap = 16u << 20;
    const std::vector<std::uint8_t> payload(file_transfer::kMaxFramePayload, 0x5a);
    const auto before = heap_in_use();
    std::vector<std::shared_ptr<FakeDataChannel>> channels;
    // Each pass offers more than the whole cap of 16,777,216 bytes by itself, so four separate
    // budgets would end near 64 MiB in place of 16.
    for (int n = 0; n < 4; ++n) {
        auto c = ChannelFixture::open_channel(n == 0 ? "file-transfer-control" : "file-transfer");
        on_data_channel_dispatch(f.session, c);
        ChannelFixture::deliver(*c, R"({"action":"start","id":"t","name":"big.bin","size":100000000})");
        auto data = c;  // the control channel's frames travel on a lane
        if (n == 0) {
            data = ChannelFixture::open_channel("file-transfer-data-0");
            on_data_channel_dispatch(f.session, data);
            channels.push_back(data);
        }
        // Frames past byte 0, which never comes: each one waits for it.
        for (std::size_t at = 1; at < cap + 4 * payload.size(); at += payload.size())
            ChannelFixture::deliver(*data, file_transfer::build_transfer_frame(at, payload));
        // The channels stay alive until the measurements, since dropping one here could free the
        // frames its receiver holds and make the totals look smaller.
        channels.push_back(std::move(c));
    }
    EXPECT_LE(f.session.file_reorder_budget->used(), cap);
    // The total may stop short of the cap when the next frame no longer fits, so two frames, at
    // 256 bytes over their payload each, are allowed for. Without this lower bound the test would
    // also pass if nothing were held.
    EXPECT_GE(f.session.file_reorder_budget->used(), cap - 2 * (payload.size() + 256)) << "the frames were held";
    EXPECT_LE(heap_in_use() - before, static_cast<long long>(cap + (2u << 20)));
}

TEST(ChannelDispatch, UnknownLabelsOnlyLogTheirMessages) {
    ChannelFixture f;
    // The label lacks the final dash of a data lane. On system-control the ping below would be
    // answered with an input_pong; here it is only logged as 21 bytes.
    auto channel = ChannelFixture::open_channel("file-transfer-data");
    on_data_channel_dispatch(f.session, channel);
    testing::internal::CaptureStdout();
    ChannelFixture::deliver(*channel, R"({"type":"input_ping"})");
    ChannelFixture::deliver(*channel, std::vector<std::uint8_t>(65536, 0xAB));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "收到 DataChannel (file-transfer-data) 訊息: 21 bytes\n"
              "收到 DataChannel (file-transfer-data) 訊息: 65536 bytes\n");
    EXPECT_TRUE(channel->sent().empty());
}

TEST(ChannelDispatch, InputControlCountsItsFirstTenThenEveryFiftiethMessage) {
    ChannelFixture f;
    auto channel = ChannelFixture::open_channel("input-control");
    on_data_channel_dispatch(f.session, channel);
    testing::internal::CaptureStdout();
    // Lengths cycle through 12 to 18, which ties a logged line to its message: number 51 has 51 %
    // 7 + 12 = 14 bytes, number 101 has 15.
    for (int i = 1; i <= 101; ++i) ChannelFixture::deliver(*channel, std::vector<std::uint8_t>(i % 7 + 12, 0));
    std::vector<std::string> counted;
    for (const auto& line : lines_of(testing::internal::GetCapturedStdout())) {
        if (line.starts_with("[input-control] 收到第")) counted.push_back(line);
    }
    std::vector<std::string> expected;
    // After the tenth, a message is logged when its number leaves 1 on division by 50, so 51 and
    // 101 appear but 50 and 100 do not.
    for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 51, 101}) {
        expected.push_back("[input-control] 收到第 " + std::to_string(k) + " 筆訊息，長度=" + std::to_string(k % 7 + 12));
    }
    EXPECT_EQ(counted, expected);
}

TEST(ChannelDispatch, InputChannelsInjectWithTheSessionsCellsAndReleaseKeysOnClose) {
    auto sink = std::make_shared<platform::FakeInputSink>();
    install_input_sink(sink);
    ChannelFixture f;
    auto control = ChannelFixture::open_channel("input-control");
    auto unreliable = ChannelFixture::open_channel("input-unreliable");
    on_data_channel_dispatch(f.session, control);
    on_data_channel_dispatch(f.session, unreliable);

    testing::internal::CaptureStdout();
    ChannelFixture::deliver(*control, key_packet(5, 0x10));
    ChannelFixture::deliver(*unreliable, key_packet(7, 0x41));
    // Each channel has its own cell for the sequence number it has reached: the 7 on the
    // unreliable channel leaves the control channel's 5 alone.
    EXPECT_EQ(f.session.input_control_replay->load(), 5u);
    EXPECT_EQ(f.session.input_unreliable_replay->load(), 7u);
    EXPECT_EQ(sink->take_calls(), (std::vector<platform::FakeInputSink::Call>{{platform::KeyboardRecord{0, 0x2A, 0x8}},
                                                                              {platform::KeyboardRecord{0, 0x1E, 0x8}}}));

    // The viewer's channel closes while shift and A are held: shift goes with the other modifiers, A
    // (pressed through the session's other channel) after them.
    run_task([&] { return control->remote_close(); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[input-control] DataChannel closed, resetting input state to prevent stuck keys.\n"),
              std::string::npos);
    const auto calls = sink->take_calls();
    // Stops the test on a wrong count, as calls[9] could then lie past the end. Nine calls are
    // what an ended session makes with nothing held, as the connection-state tests expect, and A
    // adds the tenth. Its release is its press record with bit 0x2 added: 0x8 becomes 0xA.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0], (platform::FakeInputSink::Call{platform::KeyboardRecord{160, 0, 0x2}}));
    EXPECT_EQ(calls[9], (platform::FakeInputSink::Call{platform::KeyboardRecord{0, 0x1E, 0xA}}));
}

TEST(ChannelDispatch, ViewerChannelsSpeakTheirProtocols) {
    auto clipboard = std::make_shared<platform::FakeClipboardPort>("host text");
    ChannelFixture f(clipboard);
    // Not made with open_channel, which starts in the Open state: here open() has to run the
    // handlers that dispatch has set.
    auto control = std::make_shared<FakeDataChannel>("system-control");
    auto clip = std::make_shared<FakeDataChannel>("clipboard");
    on_data_channel_dispatch(f.session, control);
    on_data_channel_dispatch(f.session, clip);

    run_task([&] { return control->open(); });
    EXPECT_TRUE(control->sent().empty());  // the viewer's channel gets no monitor list
    ChannelFixture::deliver(*control, R"({"type":"input_ping","sentAt":5})");
    EXPECT_EQ(control->sent_texts(), std::vector<std::string>{R"({"sentAt":5,"type":"input_pong"})"});

    // Opening the clipboard channel starts the poll on the engine runtime: the host text goes out.
    run_task([&] { return clip->open(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clip->sent().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clip->sent_texts(), std::vector<std::string>{R"({"text":"host text","type":"clipboard_push"})"});
    ChannelFixture::deliver(*clip, R"({"type":"clipboard_push","text":"viewer text"})");
    EXPECT_EQ(clipboard->text(), "viewer text");
    // The clipboard poll runs apart from the test and ends once this flag is cleared.
    f.session.session_running->store(false);
}
