/*
 * Tests both directions of clipboard sync: viewer messages handled by on_clipboard_message, and
 * the push_host_clipboard_loop poll that sends new host text. The two meet in the last-text
 * record. A viewer's push or an answered request stores its text there, and the poll skips host
 * text equal to it, which keeps a text from bouncing back. Fakes stand in for the clipboard and
 * the channel, and the JSON and log lines are compared exactly.
 */
#include "webrtc/clipboard_channel.hpp"

#include "platform/fake/fake_clipboard_port.hpp"
#include "channel_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace ovra;
using namespace ovra::test;
using namespace std::chrono_literals;

namespace {

// The message handler and the poll are given the same four objects, so a later poll starts from
// what a delivered message left behind.
struct ClipboardTestFixture {
    std::shared_ptr<platform::FakeClipboardPort> clipboard = std::make_shared<platform::FakeClipboardPort>();
    std::shared_ptr<FakeDataChannel> channel = ChannelFixture::open_channel("clipboard");
    std::shared_ptr<LastClipboardText> last = std::make_shared<LastClipboardText>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);

    void deliver(std::string_view text) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        run_task([&] { return on_clipboard_message(last, channel, clipboard, running, std::move(bytes)); });
    }
    std::string last_text() {
        return run_task([&]() -> Task<std::string> { co_return *co_await last->lock(); });
    }
    // Runs the poll (period 20 ms) beside `script`, which gets a sleep function; returns when the poll
    // has ended. The script must end the poll (clear `running`, close the channel or fail a send).
    void poll_with(std::function<Task<void>(std::function<Task<void>(std::chrono::milliseconds)>)> script) {
        run_task([&]() -> Task<void> {
            auto ex = co_await asio::this_coro::executor;
            auto sleep = [ex](std::chrono::milliseconds d) -> Task<void> {
                asio::steady_timer t(ex, d);
                co_await t.async_wait(asio::use_awaitable);
            };
            // Spawned before the poll is awaited, because that await does not return until the
            // poll is over. Being detached, the script is not waited for.
            asio::co_spawn(ex, script(sleep), asio::detached);
            co_await push_host_clipboard_loop(channel, last, running, clipboard, 20ms);
        });
    }
};

}  // namespace

TEST(ClipboardChannel, ViewerPushLandsOnTheHostAndIsNotSentBack) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"clipboard_push","text":"abc"})", "abc"},
        {R"({"text":"你好","type":"clipboard_push","extra":1})", "你好"},
    };
    for (const auto& [message, text] : cases) {
        SCOPED_TRACE(message);
        ClipboardTestFixture f;
        testing::internal::CaptureStderr();
        f.deliver(message);
        // The log counts characters and not bytes: 你好 takes six bytes in UTF-8 but is logged as 2.
        const std::size_t n = text == "abc" ? 3 : 2;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[clipboard] 已同步剪貼簿內容 (" + std::to_string(n) + " 字元)\n");
        EXPECT_EQ(f.clipboard->text(), text);
        EXPECT_EQ(f.last_text(), text);
        // 100 ms spans about five poll periods. More than one read proves that the poll saw the
        // pushed text and held it back, so the empty send list means something.
        f.poll_with([&](auto sleep) -> Task<void> {
            co_await sleep(100ms);
            f.running->store(false);
        });
        EXPECT_GT(f.clipboard->reads(), 1);
        EXPECT_TRUE(f.channel->sent().empty());
    }
}

TEST(ClipboardChannel, FailedHostWriteStillLogsTheLine) {
    ClipboardTestFixture f;
    f.clipboard->set_text("old");
    f.clipboard->fail_writes("clipboard busy");
    testing::internal::CaptureStderr();
    // The text is logged and remembered whatever the outcome of the write, so the record says
    // "new" while the host keeps "old".
    f.deliver(R"({"type":"clipboard_push","text":"new"})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[clipboard] 已同步剪貼簿內容 (3 字元)\n");
    EXPECT_EQ(f.clipboard->text(), "old");
    EXPECT_EQ(f.last_text(), "new");
}

TEST(ClipboardChannel, BadMessagesAreDroppedSilently) {
    ClipboardTestFixture f;
    f.clipboard->set_text("host");
    testing::internal::CaptureStderr();
    // Covers a missing, numeric or null text, a type in the wrong case, no type, input that is not
    // JSON, and a lone UTF-8 lead byte. The last cannot be a raw string, where \xc3 would stay
    // four plain characters.
    for (const char* message : {R"({"type":"clipboard_push"})", R"({"type":"clipboard_push","text":5})",
                                R"({"type":"clipboard_push","text":null})", R"({"type":"Clipboard_Request"})",
                                R"({"text":"x"})", "clipboard_request", "{\"type\":\"clipboard_push\",\"text\":\"\xc3\"}"}) {
        f.deliver(message);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f.clipboard->text(), "host");
    EXPECT_TRUE(f.channel->sent().empty());
    EXPECT_EQ(f.last_text(), "");
}

TEST(ClipboardChannel, RequestIsAnsweredWithTheHostText) {
    ClipboardTestFixture f;
    f.clipboard->set_text("line \"1\"\nüñ/");
    f.deliver(R"({"type":"clipboard_request"})");
    // Quotes and the newline are escaped, while ü, ñ and / go out as they are.
    EXPECT_EQ(f.channel->sent_texts(), std::vector<std::string>{R"({"text":"line \"1\"\nüñ/","type":"clipboard_push"})"});
    // An answer is remembered like a push, so the poll would not send the same text again.
    EXPECT_EQ(f.last_text(), "line \"1\"\nüñ/");

    // Nothing on the clipboard: no answer and no line.
    ClipboardTestFixture empty;
    testing::internal::CaptureStderr();
    empty.deliver(R"({"type":"clipboard_request"})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(empty.channel->sent().empty());

    // A failed answer is logged.
    ClipboardTestFixture failing;
    failing.clipboard->set_text("x");
    failing.channel->fail_sends = true;
    testing::internal::CaptureStderr();
    failing.deliver(R"({"type":"clipboard_request"})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[clipboard] 回傳 host 剪貼簿至 client 失敗: channel is not open\n");
}

TEST(ClipboardChannel, PollPushesEachNewHostTextOnce) {
    ClipboardTestFixture f;
    f.clipboard->set_text("first");
    // Each text stays for about five periods, so it can be read repeatedly yet is sent once.
    // Closing the channel ends the poll with the running flag still set.
    f.poll_with([&](auto sleep) -> Task<void> {
        co_await sleep(100ms);
        f.clipboard->set_text("");  // no text: skipped, never sent
        co_await sleep(100ms);
        f.clipboard->set_text("second");
        co_await sleep(100ms);
        f.channel->set_state(DataChannelState::Closed);
    });
    EXPECT_EQ(f.channel->sent_texts(), (std::vector<std::string>{R"({"text":"first","type":"clipboard_push"})",
                                                                  R"({"text":"second","type":"clipboard_push"})"}));
    EXPECT_EQ(f.last_text(), "second");
}

TEST(ClipboardChannel, PollEndsOnTheFirstFailedSend) {
    ClipboardTestFixture f;
    f.clipboard->set_text("x");
    f.channel->fail_sends = true;
    testing::internal::CaptureStderr();
    // The script does nothing, so poll_with returns only because the poll ends itself; the single
    // read shows that it does not try again.
    f.poll_with([](auto) -> Task<void> { co_return; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[clipboard] 推送 host 剪貼簿至 client 失敗: channel is not open\n");
    EXPECT_EQ(f.clipboard->reads(), 1);
}

TEST(ClipboardChannel, PollDoesNotStartOnAStoppedSession) {
    ClipboardTestFixture f;
    f.clipboard->set_text("x");
    f.running->store(false);
    // The flag is tested before the first read, so the waiting text is not even looked at.
    f.poll_with([](auto) -> Task<void> { co_return; });
    EXPECT_EQ(f.clipboard->reads(), 0);
}
