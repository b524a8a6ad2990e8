/*
 * Checks how control messages arriving on a session's data channel are handled: pings, monitor
 * switches, transfer priority and the viewer's logout, along with what a host-created channel
 * sends when it opens. A typical test builds a fixture around a fake peer and channel, delivers a
 * raw message, then reads the effect from the channel's sent list, a watch subscription, captured
 * output or the slots in EngineState. Slots behind asynchronous locks are reached by running small
 * coroutines through run_task. Subscriptions and output captures are set up before the delivery,
 * because they have to witness what that delivery causes.
 */
#include "webrtc/system_control.hpp"

#include "input/input_injector.hpp"
#include "platform/fake/fake_clipboard_port.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "platform/fake/fake_screen_capture.hpp"
#include "channel_fixture.hpp"

#include <gtest/gtest.h>

using namespace ovra;
using namespace ovra::test;

namespace {

// Takes its length from the view, so a std::string with an embedded NUL keeps the bytes after it,
// while a plain literal would end at its first NUL.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The channel is a member initializer, so it exists before the constructor body installs the
// handlers on it. Tests that need other channels or other handlers use ChannelFixture directly.
struct ControlTestFixture : ChannelFixture {
    std::shared_ptr<FakeDataChannel> channel = open_channel("system-control");
    ControlTestFixture() { install_system_control_handlers(session, channel); }
};

}  // namespace

TEST(SystemControl, PingIsAnsweredWithItsSentAtUnchanged) {
    // The reply's keys come out in alphabetical order at every level, so {"b":1,"a":[...]} returns
    // as {"a":[...],"b":1}. The value itself is echoed whatever its type, a missing sentAt becomes
    // null, and extra keys are not copied.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"input_ping","sentAt":42})", R"({"sentAt":42,"type":"input_pong"})"},
        {R"({"sentAt":1700000000123,"type":"input_ping","extra":true})", R"({"sentAt":1700000000123,"type":"input_pong"})"},
        {R"({"type":"input_ping"})", R"({"sentAt":null,"type":"input_pong"})"},
        {R"({"type":"input_ping","sentAt":"t1"})", R"({"sentAt":"t1","type":"input_pong"})"},
        {R"({"type":"input_ping","sentAt":{"b":1,"a":[1.5,"й/"]}})", R"({"sentAt":{"a":[1.5,"й/"],"b":1},"type":"input_pong"})"},
    };
    for (const auto& [ping, pong] : cases) {
        SCOPED_TRACE(ping);
        // A new fixture for each case keeps the sent list down to this ping's reply, which the
        // exact comparison below needs.
        ControlTestFixture f;
        f.deliver(*f.channel, ping);
        EXPECT_EQ(f.channel->sent_texts(), std::vector<std::string>{pong});
        // The pong has to go out as a text message, not a binary one; comparing the characters
        // alone would not show that.
        EXPECT_TRUE(f.channel->sent().at(0).text);
    }
}

TEST(SystemControl, BadMessagesAreDroppedWithoutReplyOrLine) {
    std::string garbage(64 * 1024, '\0');
    // Fixed arithmetic instead of random data, so a failure repeats exactly. The first values are
    // 13, 151 and 38, and since 251 is prime the sequence passes through all values from 0 to 250,
    // NUL included, before it repeats.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    // The brackets balance, so this is well-formed JSON; only its depth of 30000 arrays sets it
    // apart from a ping that would be answered.
    const std::string deep = R"({"type":"input_ping","sentAt":)" + std::string(30000, '[') + std::string(30000, ']') + "}";
    // In the raw string, \xff stays a backslash followed by letters, which is an invalid JSON
    // escape. In the ordinary literal after it, \xff\xfe are two real bytes in front of an
    // otherwise good ping. Other cases are valid JSON with the wrong shape: a missing or
    // non-string type, different letter case, an unhandled type, or an array around the object.
    const std::vector<std::uint8_t> cases[] = {
        bytes_of("input_ping"),
        bytes_of(R"({"type":"input_ping","sentAt":"\xff"})"),
        bytes_of("\xff\xfe{\"type\":\"input_ping\"}"),
        bytes_of(R"({"type":"input_ping"} {"type":"input_ping"})"),
        bytes_of(R"({"sentAt":1})"),
        bytes_of(R"({"type":5})"),
        bytes_of(R"({"type":"INPUT_PING"})"),
        bytes_of(R"({"type":"input_pong"})"),
        bytes_of(R"([{"type":"input_ping"}])"),
        bytes_of(""),
        bytes_of(garbage),
        bytes_of(deep),
        // The JSON reader stops at a NUL as if the text ended there.
        bytes_of(std::string(R"({"type":"input_ping","sentAt":1})") + '\0' + "trailing [[["),
        bytes_of(std::string(R"({"type":"session_disconnect"})") + '\0' + "trailing [[["),
    };
    // All cases share one fixture, so the ping at the end also shows that no earlier message left
    // the channel unable to answer.
    ControlTestFixture f;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& bytes : cases) f.deliver(*f.channel, bytes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(f.channel->sent().empty());
    // The channel still answers afterwards.
    f.deliver(*f.channel, R"({"type":"input_ping","sentAt":1})");
    // Exactly one reply in total: the final ping's, with none arriving late for the dropped
    // messages.
    EXPECT_EQ(f.channel->sent_texts().size(), 1u);
}

TEST(SystemControl, PongGoesOutOnTheChannelThePingCameIn) {
    ControlTestFixture f;
    auto host_channel = ChannelFixture::open_channel("system-control");
    // Both channels belong to the same session, so a handler that replied through a shared session
    // channel would mix up the two answers. The different sentAt values, 1 and 2, tell which ping
    // each pong belongs to.
    install_host_control_handlers(f.session, host_channel, std::nullopt);
    f.deliver(*host_channel, R"({"type":"input_ping","sentAt":1})");
    f.deliver(*f.channel, R"({"type":"input_ping","sentAt":2})");
    EXPECT_EQ(host_channel->sent_texts(), std::vector<std::string>{R"({"sentAt":1,"type":"input_pong"})"});
    EXPECT_EQ(f.channel->sent_texts(), std::vector<std::string>{R"({"sentAt":2,"type":"input_pong"})"});
}

TEST(SystemControl, FailedPongIsLoggedAndTheNextPingStillAnswered) {
    ControlTestFixture f;
    f.channel->fail_sends = true;
    testing::internal::CaptureStderr();
    f.deliver(*f.channel, R"({"type":"input_ping","sentAt":1})");
    // A failed send is reported on stderr and goes no further; the handler has to survive it so
    // that the next ping is still served.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[input-health] Failed to send input pong: channel is not open\n");
    f.channel->fail_sends = false;
    f.deliver(*f.channel, R"({"type":"input_ping","sentAt":2})");
    // One text, not two: the pong that failed is neither recorded as sent nor sent again once the
    // channel recovers.
    EXPECT_EQ(f.channel->sent_texts().size(), 1u);
}

TEST(SystemControl, SwitchMonitorPublishesOnlyNonNegativeIntegers) {
    // 1099511627776 is 2^40 and is clamped to 4294967295, the largest 32-bit value; plain
    // truncation would turn it into 0 and select the first monitor. 1.0 is refused although its
    // value is whole, because the JSON number has to be written as an integer.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {R"({"type":"switch_monitor","index":2})", 2u},
        {R"({"type":"switch_monitor","index":0})", 0u},
        {R"({"type":"switch_monitor","index":1099511627776})", 4294967295u},
        {R"({"type":"switch_monitor","index":-1})", std::nullopt},
        {R"({"type":"switch_monitor","index":1.5})", std::nullopt},
        {R"({"type":"switch_monitor","index":1.0})", std::nullopt},
        {R"({"type":"switch_monitor","index":"1"})", std::nullopt},
        {R"({"type":"switch_monitor"})", std::nullopt},
    };
    for (const auto& [message, published] : cases) {
        SCOPED_TRACE(message);
        ControlTestFixture f;
        // Subscribed before the delivery, so has_changed reports whether this message published
        // something, even when the published index is 0.
        auto capture_loop = f.session.monitor_index->subscribe();
        f.deliver(*f.channel, message);
        EXPECT_EQ(capture_loop.has_changed(), published.has_value());
        if (published) {
            EXPECT_EQ(capture_loop.borrow(), *published);
        }
        EXPECT_TRUE(f.channel->sent().empty());
    }
}

TEST(SystemControl, TransferPriorityRecomputesAndPublishesTheTarget) {
    struct Case {
        std::string message;
        bool priority;
        std::uint32_t kbps;
        std::string line;
    };
    // Only the JSON boolean true enables the mode. The string "true" and a missing field both
    // count as false, and they still recompute, publish and log like an explicit false.
    const Case cases[] = {
        {R"({"type":"file_transfer_priority","active":true})", true, 8000, "[file-transfer] Transfer priority mode enabled\n"},
        {R"({"type":"file_transfer_priority","active":false})", false, 12000, "[file-transfer] Transfer priority mode disabled\n"},
        {R"({"type":"file_transfer_priority","active":"true"})", false, 12000, "[file-transfer] Transfer priority mode disabled\n"},
        {R"({"type":"file_transfer_priority"})", false, 12000, "[file-transfer] Transfer priority mode disabled\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ControlTestFixture f;
        auto& quality = f.app.state().link_quality;
        // Starts from the opposite of the expected value, so the later check passes only if the
        // message really wrote the flag: a case expecting true begins at false.
        quality.transfer_priority->store(!c.priority);
        auto capture_loop = quality.quality_watch->subscribe();
        testing::internal::CaptureStdout();
        f.deliver(*f.channel, c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(quality.transfer_priority->load(), c.priority);
        // Stops here when nothing was published, since borrow would then return the old target and
        // the comparisons below would mislead.
        ASSERT_TRUE(capture_loop.has_changed());
        const QualityTarget published = capture_loop.borrow();
        // Among the cases only the bitrate differs, 8000 with priority and 12000 without; the
        // other four values of the target stay the same.
        EXPECT_EQ(published, (QualityTarget{30, c.kbps, 2560, 1440, true}));
        // The target is kept in two places, the locked quality_target and the watch. They have to
        // agree, or readers of one would act on a different target than readers of the other.
        const QualityTarget stored = run_task([&]() -> Task<QualityTarget> { co_return *co_await quality.quality_target->lock(); });
        EXPECT_EQ(stored, published);
        EXPECT_TRUE(f.channel->sent().empty());
    }
}

namespace {

// Puts something into every slot that a session's end clears.
Task<void> fill_session_slots(EngineState& s) {
    *co_await s.viewer_id->lock() = "305172648";
    *co_await s.legacy_file_channel.lock() = std::make_shared<FakeDataChannel>("file-transfer");
    *co_await s.file_control_channel.lock() = std::make_shared<FakeDataChannel>("file-transfer-control");
    (co_await s.file_data_lanes.lock())->push_back(std::make_shared<FakeDataChannel>("file-transfer-data-0"));
    (co_await s.resume_offsets.lock())->emplace("id", 10);
    (co_await s.completed_sends.lock())->insert("a");
    (co_await s.active_sends.lock())->insert("b");
    (co_await s.cancelled_sends.lock())->insert("c");
}

// Plain copies of the session's slots, so that the assertions can run after the locks are
// released.
struct SlotsSeen {
    std::string viewer;
    bool legacy, control, receiver;
    std::size_t lanes, offsets, completed, active, cancelled;
    bool slot_empty;
};

// Each guard is a temporary that ends with its own statement, so the locks are taken one after
// another and no two are held together. The result is therefore consistent only while nothing else
// changes the slots.
Task<SlotsSeen> read_slots(EngineState& s) {
    SlotsSeen seen{};
    seen.viewer = *co_await s.viewer_id->lock();
    seen.legacy = bool(*co_await s.legacy_file_channel.lock());
    seen.control = bool(*co_await s.file_control_channel.lock());
    seen.receiver = bool(*co_await s.file_receiver.lock());
    seen.lanes = (co_await s.file_data_lanes.lock())->size();
    seen.offsets = (co_await s.resume_offsets.lock())->size();
    seen.completed = (co_await s.completed_sends.lock())->size();
    seen.active = (co_await s.active_sends.lock())->size();
    seen.cancelled = (co_await s.cancelled_sends.lock())->size();
    // Inverted on purpose: true means that no session is active.
    seen.slot_empty = !(co_await s.active_session.lock())->has_value();
    co_return seen;
}

}  // namespace

TEST(SystemControl, SessionDisconnectEndsTheActiveSession) {
    // Runs the logout with a close that succeeds and one that fails. The cleanup checked below
    // must be identical; only the log line and its stream differ, so a refused close may not leave
    // the host with a half-ended session.
    for (const bool close_fails : {false, true}) {
        SCOPED_TRACE(close_fails);
        ControlTestFixture f;
        EngineState& s = f.app.state();
        run_task([&] { return fill_session_slots(s); });
        // Set by hand so that finding it false afterwards proves the logout cleared it.
        s.capture_active->store(true);
        if (close_fails) f.peer->close_error = "close refused";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        f.deliver(*f.channel, R"({"type":"session_disconnect","reason":"user session logout"})");
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (close_fails) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "[WebRTC] Failed to close session after client logout: close refused\n");
        } else {
            EXPECT_EQ(out, "[WebRTC] Client logout received; active host session closed\n");
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(f.peer->close_calls, 1);
        EXPECT_FALSE(f.session.session_running->load());
        EXPECT_FALSE(s.capture_active->load());
        const SlotsSeen seen = run_task([&] { return read_slots(s); });
        EXPECT_EQ(seen.viewer, "");
        EXPECT_FALSE(seen.legacy || seen.control || seen.receiver);
        // The sizes are unsigned and cannot cancel each other out, so a sum of 0 means that each
        // container is empty.
        EXPECT_EQ(seen.lanes + seen.offsets + seen.completed + seen.active + seen.cancelled, 0u);
        EXPECT_TRUE(seen.slot_empty);
        EXPECT_TRUE(f.channel->sent().empty());
    }
}

// What the viewer sends right after its logout, while the connection is still being closed, is not
// applied: a key on its input channel, a text on its clipboard channel.
TEST(SystemControl, AfterSessionDisconnectTheViewersInputAndClipboardAreNotApplied) {
    auto sink = std::make_shared<platform::FakeInputSink>();
    // The injector's sink is set globally, not per session, so it is put in place before any
    // channel handles input, and a new fake replaces it after the fixture's scope has ended.
    install_input_sink(sink);
    {
        auto clipboard = std::make_shared<platform::FakeClipboardPort>("host text");
        ChannelFixture f(clipboard);
        auto control = ChannelFixture::open_channel("system-control");
        auto input = ChannelFixture::open_channel("input-control");
        auto board = ChannelFixture::open_channel("clipboard");
        testing::internal::CaptureStdout();
        // Goes through the dispatcher, which picks the handlers for each channel, instead of
        // installing the control handlers directly, because this test needs input and clipboard
        // handling on the same session.
        for (const auto& c : {control, input, board}) on_data_channel_dispatch(f.session, c);
        ChannelFixture::deliver(*input, key_packet(1, 0x41));
        // Shows that keys do get through before the logout; without this, silence afterwards would
        // prove nothing. It also leaves A held down for the release checked below.
        ASSERT_EQ(sink->take_calls().size(), 1u);
        // Delivers from inside the close itself, the moment when the session is ending but its
        // channels can still bring in messages. Input and clipboard therefore have to be cut off
        // before the peer is closed, not after.
        f.peer->on_close = [&] {
            ChannelFixture::deliver(*input, key_packet(2, 0x42));
            ChannelFixture::deliver(*board, R"({"text":"late","type":"clipboard_push"})");
        };
        testing::internal::CaptureStderr();
        f.deliver(*control, R"({"type":"session_disconnect"})");
        (void)testing::internal::GetCapturedStderr();
        (void)testing::internal::GetCapturedStdout();
        // Confirms that the close was reached, without which the late messages would not have been
        // delivered at all.
        EXPECT_EQ(f.peer->close_calls, 1);
        // The held A is released, and nothing else reaches the display.
        const auto calls = sink->take_calls();
        ASSERT_FALSE(calls.empty());
        // 0x1E is the scan code of A. The flags 0xA are 0x8, scan code input, plus 0x2, key up, so
        // the last call must be a release.
        EXPECT_EQ(calls.back(), (platform::FakeInputSink::Call{platform::KeyboardRecord{0, 0x1E, 0xA}}));
        // What the late packet would have produced: the scan code of B with 0x8 alone, a press
        // without the key-up bit.
        const platform::FakeInputSink::Call b_down{platform::KeyboardRecord{0, 0x30, 0x8}};
        EXPECT_EQ(std::ranges::count(calls, b_down), 0) << "a key sent after the logout was typed";
        EXPECT_EQ(clipboard->text(), "host text");
    }
    install_input_sink(std::make_shared<platform::FakeInputSink>());
}

TEST(SystemControl, SessionDisconnectOfAReplacedSessionChangesNothing) {
    ControlTestFixture f;
    EngineState& s = f.app.state();
    // Takes over the active slot while the message still arrives on the old session's channel,
    // which is what makes that logout stale.
    auto newer = std::make_shared<FakePeerConnection>();
    run_task([&]() -> Task<void> {
        co_await fill_session_slots(s);
        *co_await s.active_session.lock() = newer;
    });
    s.capture_active->store(true);
    testing::internal::CaptureStdout();
    f.deliver(*f.channel, R"({"type":"session_disconnect"})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WebRTC] Client logout received for stale session; ignored\n");
    EXPECT_EQ(f.peer->close_calls, 0);
    // Neither peer is closed: a late logout from the old viewer must not end the session that
    // replaced it.
    EXPECT_EQ(newer->close_calls, 0);
    EXPECT_TRUE(f.session.session_running->load());
    EXPECT_TRUE(s.capture_active->load());
    const SlotsSeen seen = run_task([&] { return read_slots(s); });
    EXPECT_EQ(seen.viewer, "305172648");
    EXPECT_EQ(seen.lanes, 1u);
    auto active = run_task([&]() -> Task<std::optional<HostSession>> { co_return *co_await s.active_session.lock(); });
    // Compared by address, so the slot must still hold this very peer and not merely some session.
    EXPECT_EQ(active->get(), newer.get());

    // With no active session at all it is stale as well.
    run_task([&]() -> Task<void> { (co_await s.active_session.lock())->reset(); });
    testing::internal::CaptureStdout();
    f.deliver(*f.channel, R"({"type":"session_disconnect"})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WebRTC] Client logout received for stale session; ignored\n");
    EXPECT_TRUE(f.session.session_running->load());
}

TEST(SystemControl, HostChannelOpensWithMonitorListThenHostInfo) {
    // The second monitor is the primary one, yet the expected list says "current":0, so current
    // does not follow the primary flag. Empty names become "Display 1" and "Display 2", the id
    // plus one.
    FakeScreenCapture screen({{"", 0, 0, 1920, 1080, false, 1.0}, {"", 1920, 0, 2560, 1440, true, 1.25}});
    ChannelFixture f;
    auto channel = ChannelFixture::open_channel("system-control");
    // Put back to Connecting so that the handlers are in place before the channel opens; the
    // greeting is sent from the open event.
    channel->set_state(DataChannelState::Connecting);
    // The monitor list is built here, as an argument, so its text is fixed before the channel
    // opens.
    install_host_control_handlers(f.session, channel, build_monitor_list_message(screen));
    testing::internal::CaptureStdout();
    run_task([&] { return channel->open(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[SystemControl] DataChannel opened\n");
    EXPECT_EQ(channel->sent_texts(),
              (std::vector<std::string>{
                  R"({"current":0,"monitors":[)"
                  R"({"height":1080,"id":0,"is_primary":false,"name":"Display 1","scale_factor":1.0,"width":1920,"x":0,"y":0},)"
                  R"({"height":1440,"id":1,"is_primary":true,"name":"Display 2","scale_factor":1.25,"width":2560,"x":1920,"y":0}],)"
                  R"("type":"monitor_list"})",
                  R"({"os":"windows","type":"host_info"})",
              }));
    // The host's channel takes control messages as well.
    f.deliver(*channel, R"({"type":"input_ping","sentAt":7})");
    // Looks only at the last text, because the two opening messages are already in the list.
    EXPECT_EQ(channel->sent_texts().back(), R"({"sentAt":7,"type":"input_pong"})");
}

TEST(SystemControl, HostWithoutMonitorsSendsOnlyHostInfo) {
    FakeScreenCapture screen({});
    // No monitors gives no message at all rather than one with an empty list, and the handlers
    // then skip straight to host_info.
    EXPECT_EQ(build_monitor_list_message(screen), std::nullopt);
    ChannelFixture f;
    auto channel = ChannelFixture::open_channel("system-control");
    channel->set_state(DataChannelState::Connecting);
    install_host_control_handlers(f.session, channel, std::nullopt);
    run_task([&] { return channel->open(); });
    EXPECT_EQ(channel->sent_texts(), std::vector<std::string>{R"({"os":"windows","type":"host_info"})"});
}

TEST(SystemControl, MonitorObjects) {
    const MonitorInfo left{"DP-1", -1280, 0, 1280, 1024, false, 1.0};
    // JSON has no NaN, so this scale factor has to appear as null in the output below.
    const MonitorInfo right{"", 0, 0, 1920, 1080, false, std::nan("")};
    // Without a known primary the first one counts as primary.
    EXPECT_EQ(monitor_to_json(0, left, std::nullopt).dump(),
              R"({"height":1024,"id":0,"is_primary":true,"name":"DP-1","scale_factor":1.0,"width":1280,"x":-1280,"y":0})");
    EXPECT_EQ(monitor_to_json(1, right, std::nullopt).dump(),
              R"({"height":1080,"id":1,"is_primary":false,"name":"Display 2","scale_factor":null,"width":1920,"x":0,"y":0})");
    // With one, every monitor of its position and size is primary.
    EXPECT_FALSE(monitor_to_json(0, left, right)["is_primary"].get<bool>());
    // The monitor's own primary flag is false here, so the answer comes from matching the given
    // primary. The scale factor cannot be part of that match, because NaN is not equal to itself.
    EXPECT_TRUE(monitor_to_json(1, right, right)["is_primary"].get<bool>());
}
