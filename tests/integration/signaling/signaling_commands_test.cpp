// The page's signaling commands through the command table, with the event pump turning what the
// host receives into the page's UI events.
#include "fixture.hpp"
#include "support/components.hpp"

#include "commands/invoke_handler.hpp"
#include "support/fake_app.hpp"
#include "ui/event_pump.hpp"
#include "ui/ui_events.hpp"

#include <gtest/gtest.h>

#include <future>

namespace ovra::test {
namespace {

using nlohmann::json;
using commands::Answer;

// Blocks the calling thread until the command has answered. The promise is held through a
// shared_ptr because the callback may outlive this call: an answer that comes after the timeout
// still finds a live promise. A promise takes one value only, so a command has to answer exactly
// once.
Answer call(App& app, std::string name, json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(commands::invoke_handler(
        app, {std::move(name), std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); }}));
    // Bounds the wait, since get() alone would hang the test if the callback were never run.
    if (answer.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no answer");
    return answer.get();
}

// Waits until `wanted` was emitted `nth` times.
std::optional<EmittedEvent> wait_event(FakeApp& app, const EmittedEvent& wanted, std::size_t nth = 1) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        // Counting restarts on every poll because the whole list is walked again. Events emitted
        // before the call count too, so a repeated status has to be awaited with `nth` 2.
        std::size_t seen = 0;
        for (const auto& e : app.events()) {
            if (e == wanted && ++seen == nth) return e;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(SignalingCommands, PageDrivesTheHostsSignalingThroughTheCommandTable) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    const auto certs = TestCertificates::make();
    ScopedEnv trust("SSL_CERT_FILE", certs.ca.string());
    Relay relay(certs);
    ScopedEnv url("OVRA_SIGNALING_URL", relay.url());
    ScopedEnv unit("OVRA_SIGNALING_TIME_UNIT_MS", "100");

    FakeApp app;
    // Login inputs go to the pump's callback and are picked up here through a promise. It can be
    // fulfilled once, so the test sends a single login_input.
    auto logins = std::make_shared<std::promise<event::LoginInput>>();
    // The subscription is made while this call's arguments are evaluated, hence before any command
    // runs, and the pump cannot miss the first events.
    app.runtime().spawn(signaling_event_pump(app, subscribe_engine_events(app.state()),
                                             [logins](App&, event::LoginInput in) { logins->set_value(std::move(in)); }));

    const Answer null_answer{true, "null"};
    // With no signaling started yet, the text is rejected instead of being accepted and dropped.
    EXPECT_EQ(call(app, "send_custom_signaling_message", {{"message", "{}"}}), commands::reject_with_text("信令連線未建立"));
    EXPECT_EQ(call(app, "update_native_pin", {{"pin", ""}}), null_answer);
    EXPECT_EQ(call(app, "start_native_signaling", {{"myId", "111111111"}, {"pin", "4321"}}), null_answer);
    ASSERT_TRUE(wait_event(app, {"native-signaling-status", R"("online")"}));
    EXPECT_TRUE(wait_event(app, {"native-signaling-log", json_string("[Native] WebSocket 已登入並在背景執行")}));

    Peer viewer(relay.url(), "222222222");
    viewer.send(R"({"type":"offer","target":"111111111","pin":"pw","sdp":"v=0 o","sessionId":"s1"})");
    viewer.send(R"({"type":"error","target":"111111111","message":"Connection rejected: Invalid Password"})");
    viewer.send(R"({"type":"login_input","target":"111111111","authPassword":"a","loginPassword":"b"})");
    // The payload is JSON text wrapped in a JSON string, its keys in alphabetical order. The
    // offer's pin "pw" differs from the host's "4321" and still reaches the page: nothing on this
    // path compares them.
    EXPECT_TRUE(wait_event(app, {"native-signaling-message",
                                 json_string(R"({"pin":"pw","sdp":"v=0 o","sessionId":"s1","source":"222222222","type":"offer"})")}));
    EXPECT_TRUE(wait_event(app, {"native-signaling-message",
                                 json_string(R"({"message":"Connection rejected: Invalid Password","type":"error"})")}));
    auto login = logins->get_future();
    ASSERT_EQ(login.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(login.get().source, "222222222");

    const std::string answer = R"({"type":"answer","target":"222222222","sdp":"v=0..."})";
    EXPECT_EQ(call(app, "send_custom_signaling_message", {{"message", answer}}), null_answer);
    // The text keeps its own key order, with the sender's ID appended on the way through the
    // relay.
    EXPECT_EQ(viewer.next(), R"({"type":"answer","target":"222222222","sdp":"v=0...","source":"111111111"})");

    // The page's reconnect button: the old task stops, the new one logs in and is the one fed.
    EXPECT_EQ(call(app, "start_native_signaling", {{"myId", "111111111"}, {"pin", ""}}), null_answer);
    EXPECT_TRUE(wait_event(app, {"native-signaling-log", json_string("[Native Signaling] 收到中止信號，主動結束連線")}));
    // Online again: the new connection has sent its login and takes the page's texts.
    ASSERT_TRUE(wait_event(app, {"native-signaling-status", R"("online")"}, 2));
    // Connection 1 was the host's first login and 2 the viewer, so 3 is the host's new connection.
    ASSERT_TRUE(relay.log().wait_for([](const std::string& l) { return l.starts_with("recv 3 ") && l.find("login") != std::string::npos; }));
    EXPECT_EQ(call(app, "send_custom_signaling_message", {{"message", answer}}), null_answer);
    EXPECT_EQ(viewer.next(), R"({"type":"answer","target":"222222222","sdp":"v=0...","source":"111111111"})");
    // The first start passed "4321"; an empty pin here shows that the latest start's value holds.
    // run_on blocks until the coroutine ends, which keeps the state reference valid.
    EXPECT_EQ(run_on(app.runtime(), [](EngineState& s) -> Task<std::string> { co_return *co_await s.pin->lock(); }(app.state())), "");

    EXPECT_EQ(call(app, "start_native_signaling", {{"myId", "111111111"}, {"pin", ""}}), null_answer);
    // Closes the abort channel directly, as no command here does it. The slot is dereferenced
    // without a null check, relying on the start just above.
    run_on(app.runtime(), [](EngineState& s) -> Task<void> {
        auto slot = co_await s.signaling_abort.lock();
        (*slot)->close();
    }(app.state()));
    std::this_thread::sleep_for(300ms);  // lets the last task see its abort
}

}  // namespace
}  // namespace ovra::test
