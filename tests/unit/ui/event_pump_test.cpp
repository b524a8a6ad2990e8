/*
 * Runs the coroutines that carry engine events and video status lines to the page, and checks what
 * the app emits. A test takes its receiver first, feeds it, and starts the pump on the app's
 * runtime with a future to wait on. Closing the bus, or dropping the last sender, is what lets a
 * pump finish, after it has delivered what was still held. Login input goes to a hook instead of
 * being emitted.
 */
#include "ui/event_pump.hpp"
#include "ui/ui_events.hpp"
#include "support/fake_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace ovra {
namespace {

using test::EmittedEvent;

// Runs the pump on the app's runtime until it ends (the bus is closed by the test first).
void run_pump_to_end(test::FakeApp& app, Broadcast<SignalingEvent>::Receiver rx, LoginHook hook) {
    auto done = asio::co_spawn(app.runtime().executor(), signaling_event_pump(app, std::move(rx), std::move(hook)),
                               asio::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(EventPump, EmitsInBusOrderAndHandsLoginInputToTheHookWithoutAnEvent) {
    test::FakeApp app;
    // Taken before the first emit, so that the events are held for this receiver until the pump
    // starts.
    auto rx = subscribe_engine_events(app.state());
    emit_engine_event(app.state(), event::Status{"connecting"});
    emit_engine_event(app.state(), event::LoginInput{"9", std::nullopt, "auth", "pw", "s9"});
    emit_engine_event(app.state(), event::Log{"line"});
    emit_engine_event(app.state(), event::Error{"e"});
    // Closed with all four events still unread: the pump must deal with them before it ends.
    app.state().event_bus->close();

    std::vector<event::LoginInput> logins;
    run_pump_to_end(app, std::move(rx), [&](App&, event::LoginInput in) { logins.push_back(std::move(in)); });

    // Three of the four events, in the order emitted. The message payload is JSON inside a JSON
    // string, as json_string wraps the object's text once more.
    const std::vector<EmittedEvent> expected = {
        {"native-signaling-status", "\"connecting\""},
        {"native-signaling-log", "\"line\""},
        {"native-signaling-message", json_string(R"({"message":"e","type":"error"})")},
    };
    EXPECT_EQ(app.events(), expected);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].source, "9");
    EXPECT_EQ(logins[0].username, std::nullopt);
    EXPECT_EQ(logins[0].login_password, "pw");
    EXPECT_EQ(logins[0].session_id, "s9");
}

TEST(EventPump, ALagIsReportedOnceOnStandardErrorAndTheEventsStillHeldArrive) {
    test::FakeApp app;
    auto rx = subscribe_engine_events(app.state());
    // The bus holds 512, so of 600 events the oldest 88, numbers 0 to 87, are lost and 88 is the
    // first to arrive.
    for (int i = 0; i < 600; ++i) emit_engine_event(app.state(), event::Log{std::to_string(i)});
    app.state().event_bus->close();

    testing::internal::CaptureStderr();
    run_pump_to_end(app, std::move(rx), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "[Native] UI event pump fell behind: 88 events dropped\n");
    const auto events = app.events();
    ASSERT_EQ(events.size(), 512u);
    EXPECT_EQ(events.front().payload, "\"88\"");
    EXPECT_EQ(events.back().payload, "\"599\"");
}

TEST(EventPump, KeepsDeliveringAfterALagWhileTheBusStaysOpen) {
    test::FakeApp app;
    auto rx = subscribe_engine_events(app.state());
    // One more than the bus holds, so exactly one event is lost.
    for (int i = 0; i < 513; ++i) emit_engine_event(app.state(), event::Status{"offline"});
    testing::internal::CaptureStderr();
    auto done = asio::co_spawn(app.runtime().executor(), signaling_event_pump(app, std::move(rx), nullptr),
                               asio::use_future);
    // Let the pump drain the bus first: an event emitted while it is still full could push out
    // another and change the count of 1 reported below.
    app.wait_events(512);
    emit_engine_event(app.state(), event::Status{"online"});
    const auto events = app.wait_events(513);
    ASSERT_EQ(events.size(), 513u);
    EXPECT_EQ(events.back(), (EmittedEvent{"native-signaling-status", "\"online\""}));
    EXPECT_NE(done.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);  // still running
    app.state().event_bus->close();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Native] UI event pump fell behind: 1 events dropped\n");
}

TEST(ForwardVideoStatus, EmitsEachLineUntilEverySenderIsGone) {
    test::FakeApp app;
    auto [tx, rx] = Channel<std::string>::make(Channel<std::string>::unbounded);
    auto done = asio::co_spawn(app.runtime().executor(), forward_video_status(app, std::move(rx)), asio::use_future);
    ASSERT_TRUE(tx.try_send("[Video] 1920x1080 \"ok\""));
    ASSERT_TRUE(tx.try_send("second"));
    // Drops the only sender; the two lines already queued must still come through.
    tx.reset();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::vector<EmittedEvent> expected = {{"native-video-status", R"("[Video] 1920x1080 \"ok\"")"},
                                                {"native-video-status", "\"second\""}};
    EXPECT_EQ(app.events(), expected);
}

}  // namespace
}  // namespace ovra
