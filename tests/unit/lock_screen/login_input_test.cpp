/*
 * Checks the road of a login input through the password check and the virtual keyboard to the
 * answer on the signaling queue. The fixture puts the sending end of a channel into the fake app's
 * state and keeps the receiving end, so a test can read what would go out to the viewer. Store,
 * keyboard and limiter reach the handler as facilities, which lets a test swap one and keep the
 * rest. SetUp has to install the queue first, because a login without one leaves no answer to
 * read.
 */
#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"
#include "lock_screen/login_input.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_hid_keyboard.hpp"
#include "support/fake_app.hpp"
#include "ui/event_pump.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ovra {
namespace {

using namespace std::chrono_literals;

// The queue sits behind an asynchronous lock in the engine state, so replacing it takes a
// coroutine. Passing nullopt empties the slot, which is how a test plays a host without signaling.
Task<void> set_signaling_queue(EngineState& state, std::optional<SignalingSender> queue) {
    auto slot = co_await state.signaling_queue.lock();
    *slot = std::move(queue);
}

class LoginInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto [tx, rx] = Channel<std::string>::make(kSignalingQueueCapacity);
        outgoing = std::move(rx);
        block(set_signaling_queue(app.state(), std::move(tx)));
    }

    // Runs the coroutine on the app's runtime and holds the calling thread until it ends; get()
    // rethrows what the task threw. Call it from the test thread, since blocking a runtime thread
    // could hold up the very task it waits for.
    template <class T>
    T block(Task<T> task) {
        return asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future).get();
    }

    LockScreenFacilities facilities() { return {store, keyboard.opener(), &limiter}; }

    // ASSERT_TRUE needs a function that returns void. On failure it leaves this helper alone, and
    // the calling test goes on.
    void store_password(std::string pw) { ASSERT_TRUE(secure_store_set(*store, kStaticPasswordKey, pw)); }

    // Runs one login input to its end; the answer queued for the viewer, if any.
    std::optional<std::string> login(event::LoginInput input) {
        block(handle_login_input(app, std::move(input), facilities()));
        // The handler has ended by now, so one look without waiting is enough, and nullopt means
        // that no answer was queued.
        return outgoing.try_recv();
    }

    test::FakeApp app;
    std::shared_ptr<platform::FakeCredentialStore> store = std::make_shared<platform::FakeCredentialStore>();
    platform::FakeHidKeyboard keyboard;
    // Zero delays keep the refused logins of one test from slowing down the logins after them.
    PasswordCheckLimiter limiter{{.base = 0ms, .spacing = 0ms}};
    Channel<std::string>::Receiver outgoing;
};

constexpr const char* kTyped = "Windows login input sent through ovra virtual HID. Waiting for desktop session.";

TEST_F(LoginInputTest, AWrongOrMissingPasswordTypesNothing) {
    // Nothing is stored yet, and the answer has the same text as for a wrong password, so it does
    // not reveal that no password is set.
    EXPECT_EQ(login({"987654321", std::nullopt, "anything", "secret", std::nullopt}),
              R"({"message":"Invalid ovra unattended password.","sessionId":null,"success":false,"target":"987654321","type":"login_result"})");
    store_password("pw");
    // The trailing space matters: "pw " must not match "pw", so the input is compared untrimmed.
    EXPECT_EQ(login({"987654321", "user", "pw ", "secret", "s1"}),
              R"({"message":"Invalid ovra unattended password.","sessionId":"s1","success":false,"target":"987654321","type":"login_result"})");
    // From here the store cannot be read, so even the right password is refused, again with the
    // same text.
    store->fail_read = "no keyring";
    EXPECT_EQ(login({"987654321", "user", "pw", "secret", "s1"}),
              R"({"message":"Invalid ovra unattended password.","sessionId":"s1","success":false,"target":"987654321","type":"login_result"})");
    EXPECT_EQ(keyboard.opens(), 0);
}

TEST_F(LoginInputTest, AMatchTypesTheLoginAndAnswersOnce) {
    store_password("pw");
    EXPECT_EQ(login({"42", std::nullopt, "pw", "Secret1", "sess"}),
              std::string(R"({"message":")") + kTyped + R"(","sessionId":"sess","success":true,"target":"42","type":"login_result"})");
    // With no user name there is no name and no Tab to type. Nine keys, each pressed and released,
    // give 18 reports.
    EXPECT_EQ(keyboard.reports().size(), 2u * (1 + 7 + 1));  // Enter, the password, Enter
    EXPECT_FALSE(outgoing.try_recv());
}

TEST_F(LoginInputTest, TypingFailuresAreTheAnswer) {
    store_password("pw");
    // The password check passes, so the space in the login password is what fails, and the
    // keyboard's error text becomes the message of the answer.
    EXPECT_EQ(login({"42", "me", "pw", "pass word", std::nullopt}),
              R"({"message":"Character ' ' cannot be sent through the stable Windows lock-screen HID backend. Use only A-Z, a-z, and 0-9 for unattended Windows lock-screen credentials.","sessionId":null,"success":false,"target":"42","type":"login_result"})");

    auto missing = facilities();
    // Only the opener is replaced. The stored password still matches, so the failure comes from
    // opening the device.
    missing.open_keyboard = [] { return platform::vhid_open("/nonexistent/uhid"); };
    block(handle_login_input(app, {"42", std::nullopt, "pw", "x", std::nullopt}, missing));
    EXPECT_EQ(outgoing.try_recv(),
              R"({"message":"ovra virtual HID driver is not available (CreateFileW error 2). Install keyrelay-driver and run the host with access to \\\\.\\ovravhid.","sessionId":null,"success":false,"target":"42","type":"login_result"})");

    auto throwing = facilities();
    throwing.open_keyboard = []() -> TextResult<std::unique_ptr<platform::HidKeyboard>> {
        // An exception from the opener must not escape the handler: its what() text follows a
        // fixed prefix in the answer, and block() would otherwise rethrow it here.
        throw std::runtime_error("worker gone");
    };
    block(handle_login_input(app, {"42", std::nullopt, "pw", "x", std::nullopt}, throwing));
    EXPECT_EQ(outgoing.try_recv(),
              R"({"message":"登入輸入工作失敗: worker gone","sessionId":null,"success":false,"target":"42","type":"login_result"})");
}

// Login inputs with an empty unattended password (anyone who knows the ID can send them, with no
// password at all) are refused without counting against the viewer: its right password right after
// them is typed at once, not after a minute's delay.
TEST_F(LoginInputTest, EmptyPasswordsDoNotHoldTheViewerBack) {
    store_password("pw");
    // If an empty password counted as a failure, the 60 s base would push the next login far past
    // the 10 s bound below.
    PasswordCheckLimiter strict({.base = 60s, .spacing = 0ms});
    auto with_strict = facilities();
    with_strict.limiter = &strict;
    // Each login runs to its answer within a bound, or the case fails (instead of waiting out a delay).
    auto answered = [&](event::LoginInput input) {
        // The future comes from asio's use_future, not std::async, so its destructor does not wait
        // and a login that is held back shows up as false after 10 s.
        auto done = asio::co_spawn(app.runtime().executor(), handle_login_input(app, std::move(input), with_strict),
                                   asio::use_future);
        return done.wait_for(10s) == std::future_status::ready;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(answered({"42", std::string("user"), "", "x", std::nullopt})) << "empty password " << i;
        auto answer = outgoing.try_recv();
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("Invalid ovra unattended password."), std::string::npos) << *answer;
    }
    ASSERT_TRUE(answered({"42", std::nullopt, "pw", "Secret1", "s"})) << "the right password waited behind the empty ones";
    auto answer = outgoing.try_recv();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"success\":true"), std::string::npos) << *answer;
}

TEST_F(LoginInputTest, WithoutSignalingTheLoginStillRunsAndTheAnswerIsDropped) {
    block(set_signaling_queue(app.state(), std::nullopt));
    store_password("pw");
    // No answer can be queued, so the opened keyboard is the proof that the login ran.
    EXPECT_EQ(login({"42", std::nullopt, "pw", "x", std::nullopt}), std::nullopt);
    EXPECT_EQ(keyboard.opens(), 1);
    EXPECT_EQ(block(send_login_result(app.state(), "42", true, "m", std::nullopt)),
              std::unexpected(std::string("信令連線未建立")));
}

TEST_F(LoginInputTest, AClosedQueueFailsTheSend) {
    // The sender stays in the state, so this reaches the send itself and gives another error than
    // an empty slot does.
    outgoing.close();
    EXPECT_EQ(block(send_login_result(app.state(), "42", true, "m", std::nullopt)),
              std::unexpected(std::string("發送登入結果失敗: channel closed")));
}

// The pump's hook starts the login; no password reaches standard output or standard error on any road
// that checks it.
TEST_F(LoginInputTest, PasswordsNeverReachTheOutput) {
    const std::string auth = "Auth-9f3c1e", login_pw = "LoginPw7d2b", wrong = "Wrong-5a8e";
    store_password(auth);
    // start_lock_screen_login takes no facilities, so the fakes have to be installed before it is
    // called.
    install_lock_screen_facilities(facilities());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start_lock_screen_login(app, {"42", std::string("user"), auth, login_pw, "s"});
    std::optional<std::string> answer;
    // The login runs on its own after the start call, so the answer is polled for up to 500 times
    // 10 ms, about 5 s.
    for (int i = 0; i < 500 && !answer; ++i) {
        std::this_thread::sleep_for(10ms);
        answer = outgoing.try_recv();
    }
    EXPECT_FALSE(block(verify_static_password(app.runtime(), *store, wrong, "42", limiter)));
    EXPECT_TRUE(block(verify_static_password(app.runtime(), *store, auth, "42", limiter)));
    // Both captures end before the ASSERT below, which could otherwise leave the test with the
    // output still redirected.
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"success\":true"), std::string::npos) << *answer;
    for (const std::string& secret : {auth, login_pw, wrong}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(answer->find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace ovra
