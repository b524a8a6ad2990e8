#include "webrtc/connection_state_rules.hpp"
#include "webrtc/fake/fake_peer_connection.hpp"
#include "input/input_injector.hpp"
#include "platform/fake/fake_input_sink.hpp"

#include "unit/webrtc/session_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace ovra {
namespace {

using PS = PeerConnectionState;
using IS = IceConnectionState;

struct Outcome {
    bool running;
    bool capture_active;
    int closes;
    std::string line;  // the line printed for the state, "" for none
};

struct Case {
    std::variant<PS, IS> state;
    bool current;
    bool capture_active_before;
    Outcome expected;
};

// `settle` runs while the session's app still runs (tasks the state spawned can finish).
Outcome run_case(const Case& c, std::vector<test::EmittedEvent>* events, const std::function<void()>& settle = {}) {
    test::FakeApp app;
    auto pc = std::make_shared<FakePeerConnection>();
    auto other = std::make_shared<FakePeerConnection>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    app.state().capture_active->store(c.capture_active_before);
    test::set_active(app, c.current ? std::shared_ptr<PeerConnection>(pc) : std::shared_ptr<PeerConnection>(other));
    pc->set_peer_state_handler(on_peer_state_change(app, pc, running, std::make_shared<InputSession>()));
    pc->set_ice_state_handler(on_ice_state_change(app, pc, running));

    testing::internal::CaptureStdout();
    if (auto* ps = std::get_if<PS>(&c.state)) {
        test::run_task([&] { return pc->peer_state(*ps); });
        if (*ps == PS::Failed) test::eventually([&] { return pc->closes_finished > 0; });  // closed in a task of its own
    } else {
        test::run_task([&] { return pc->ice_state(std::get<IS>(c.state)); });
    }
    if (settle) settle();
    const std::string out = testing::internal::GetCapturedStdout();
    *events = app.events();
    // The line of this state (a failed connection's close prints the lines of Closed as well).
    const std::string name = std::visit([](auto st) {
        if constexpr (std::is_same_v<decltype(st), PS>) return "WebRTC 狀態變更: " + std::string(peer_state_log_name(st));
        else return "ICE 狀態變更: " + std::string(ice_state_log_name(st));
    }, c.state);
    std::string line;
    for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        const std::string l = out.substr(at, end - at);
        if (l.starts_with(name) && (l.size() == name.size() || l[name.size()] == ',' || static_cast<unsigned char>(l[name.size()]) >= 0x80)) {
            line = l;
            break;
        }
        if (end == std::string::npos) break;
    }
    return {running->load(), app.state().capture_active->load(), pc->close_calls.load(), line};
}

TEST(ConnectionStateRules, StatesOfCurrentAndStaleSessions) {
    const Case cases[] = {
        {PS::New, true, false, {true, false, 0, "WebRTC 狀態變更: New，等待 ICE/DTLS 穩定，不改變影像擷取狀態"}},
        {PS::Connecting, false, true, {true, true, 0, "WebRTC 狀態變更: Connecting，等待 ICE/DTLS 穩定，不改變影像擷取狀態"}},
        {PS::Connected, true, false, {true, true, 0, "WebRTC 狀態變更: Connected, 是否活躍: true"}},
        {PS::Connected, false, false, {true, true, 0, "WebRTC 狀態變更: Connected, 是否活躍: true"}},
        {PS::Disconnected, true, true, {true, true, 0, "WebRTC 狀態變更: Disconnected，視為暫時抖動，保持影像擷取活躍"}},
        {PS::Failed, true, true, {false, false, 1, "WebRTC 狀態變更: Failed, 是否活躍: false（當前 session）"}},
        {PS::Failed, false, true, {false, true, 1, "WebRTC 狀態變更: Failed（舊/非當前 session，忽略不影響活躍旗標）"}},
        {PS::Closed, true, true, {false, false, 0, "WebRTC 狀態變更: Closed, 是否活躍: false（當前 session）"}},
        {PS::Closed, false, true, {false, true, 0, "WebRTC 狀態變更: Closed（舊/非當前 session，忽略不影響活躍旗標）"}},
        {IS::New, true, true, {true, true, 0, ""}},
        {IS::Checking, true, false, {true, false, 0, ""}},
        {IS::Checking, false, false, {true, false, 0, "ICE 狀態變更: Checking（舊/非當前 session，忽略）"}},
        {IS::Connected, true, false, {true, true, 0, "ICE 狀態變更: Connected, 是否活躍: true"}},
        {IS::Completed, true, false, {true, true, 0, "ICE 狀態變更: Completed, 是否活躍: true"}},
        {IS::Connected, false, false, {true, false, 0, "ICE 狀態變更: Connected（舊/非當前 session，忽略）"}},
        {IS::Disconnected, true, true, {true, true, 0, "ICE 狀態變更: Disconnected，視為暫時抖動，保持影像擷取活躍"}},
        {IS::Failed, true, true, {false, false, 0, "ICE 狀態變更: Failed, 是否活躍: false"}},
        {IS::Closed, true, true, {false, false, 0, "ICE 狀態變更: Closed, 是否活躍: false"}},
        {IS::Failed, false, true, {true, true, 0, "ICE 狀態變更: Failed（舊/非當前 session，忽略）"}},
    };
    for (const auto& c : cases) {
        std::vector<test::EmittedEvent> events;
        const Outcome got = run_case(c, &events);
        SCOPED_TRACE(c.expected.line.empty() ? "(no line)" : c.expected.line);
        EXPECT_EQ(got.running, c.expected.running);
        EXPECT_EQ(got.capture_active, c.expected.capture_active);
        EXPECT_EQ(got.closes, c.expected.closes);
        EXPECT_EQ(got.line, c.expected.line);
        if (auto* ps = std::get_if<PS>(&c.state)) {
            // Every peer state reaches the page first, in the page's spelling, stale sessions included.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events[0], (test::EmittedEvent{"native-webrtc-state", "\"" + std::string(peer_state_text(*ps)) + "\""}));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

// A session that ends releases what the viewer held; one that goes on does not, nor does a replaced
// one (the keys held now are its successor's).
TEST(ConnectionStateRules, AnEndedSessionReleasesHeldKeys) {
    struct Row {
        PS state;
        bool current;
        bool releases;
    };
    for (auto [state, current, releases] : {Row{PS::Closed, true, true}, Row{PS::Failed, true, true},
                                            Row{PS::Disconnected, true, false}, Row{PS::Closed, false, false},
                                            Row{PS::Failed, false, false}}) {
        SCOPED_TRACE(std::string(peer_state_log_name(state)) + (current ? " current" : " replaced"));
        auto sink = std::make_shared<platform::FakeInputSink>();
        install_input_sink(sink);
        std::vector<test::EmittedEvent> events;
        // The handler returns once the release is made.
        run_case({state, current, true, {}}, &events, [&] {
            if (releases) {
                ASSERT_EQ(sink->calls().size(), 9u);
                EXPECT_EQ(sink->calls().front(), (platform::FakeInputSink::Call{platform::KeyboardRecord{160, 0, 0x2}}));
            } else {
                EXPECT_TRUE(sink->calls().empty());
            }
        });
    }
}

// A failed connection's close starts before its viewer's input is ended: ending the input waits for
// the injection thread, here held by a display that takes its time over a key.
TEST(ConnectionStateRules, AFailedConnectionIsClosedWithoutWaitingForTheInjectionThread) {
    auto sink = std::make_shared<platform::FakeInputSink>();
    sink->call_time = std::chrono::seconds(2);
    install_input_sink(sink);
    {
        test::FakeApp app;
        auto pc = std::make_shared<FakePeerConnection>();
        auto input = std::make_shared<InputSession>();
        test::set_active(app, pc);
        pc->set_peer_state_handler(on_peer_state_change(app, pc, std::make_shared<std::atomic<bool>>(true), input));
        std::thread typing([&] { (void)test::run_task([&] { return input_injector().inject(input, input::KeyDown{0x41, 0}); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the key is in the display's hands
        sink->call_time = std::chrono::microseconds(0);                 // what follows it goes quickly
        testing::internal::CaptureStdout();
        std::thread failing([&] { test::run_task([&] { return pc->peer_state(PS::Failed); }); });
        const bool closed = test::eventually([&] { return pc->close_calls > 0; });
        const bool key_still_in_hand = sink->calls().empty();
        typing.join();
        failing.join();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(closed);
        EXPECT_TRUE(key_still_in_hand) << "the close waited for the injection thread";
    }
    install_input_sink(std::make_shared<platform::FakeInputSink>());
}

// A failed session's viewer is gone: the viewer ID no longer names it. A stale session's failure,
// or a newer build that has written another ID meanwhile, leaves the ID alone; so does a session
// that is only disconnected.
TEST(ConnectionStateRules, AFailedCurrentSessionForgetsItsViewer) {
    struct Row {
        PS state;
        bool current;
        std::string slot;  // the viewer ID when the state arrives
        std::string left;  // what it is afterwards
    };
    for (const auto& r : {Row{PS::Failed, true, "900000001", ""}, Row{PS::Failed, false, "900000001", "900000001"},
                          Row{PS::Failed, true, "900000002", "900000002"},
                          Row{PS::Disconnected, true, "900000001", "900000001"}}) {
        SCOPED_TRACE(std::string(peer_state_log_name(r.state)) + (r.current ? " current " : " stale ") + r.slot);
        test::FakeApp app;
        auto pc = std::make_shared<FakePeerConnection>();
        auto running = std::make_shared<std::atomic<bool>>(true);
        test::set_active(app, r.current ? std::shared_ptr<PeerConnection>(pc) : std::make_shared<FakePeerConnection>());
        test::set_viewer(app, r.slot);
        pc->set_peer_state_handler(on_peer_state_change(app, pc, running, std::make_shared<InputSession>(), "900000001"));
        testing::internal::CaptureStdout();
        test::run_task([&] { return pc->peer_state(r.state); });
        if (r.state == PS::Failed) test::eventually([&] { return pc->closes_finished > 0; });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(test::viewer(app), r.left);
    }
}

}  // namespace
}  // namespace ovra
