/*
 * Keeps the host's and the viewer's clipboard text in step over one data channel. Viewer messages
 * go through on_clipboard_message, which either writes the pushed text to the host or answers a
 * request, while push_host_clipboard_loop polls for changes on the host side. Both paths record
 * the text in one LastClipboardText, and the poll compares against it so that text received from
 * the viewer is not sent back as a change. Handlers and poll hold the channel weakly and lock it
 * only for as long as they use it.
 */
#include "webrtc/clipboard_channel.hpp"

#include "ui/app.hpp"
#include "webrtc/channel_json.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <iostream>

namespace ovra {
namespace {

using nlohmann::json;

void print_err(const std::string& line) { std::cerr << line + '\n' << std::flush; }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "a字" has 4 bytes, two of them
// continuations, which gives 2.
std::size_t code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

Task<TextResult<std::string>> read_host_clipboard(platform::ClipboardPort* clipboard) {
    if (!clipboard) co_return std::unexpected(std::string("no clipboard"));
    co_return co_await clipboard->read_text();
}

Task<void> take_viewer_text(LastClipboardText& last, platform::ClipboardPort* clipboard, std::string text) {
    {
        // Recorded before the clipboard is written, so a poll that reads the new text back finds
        // it equal and does not echo it. The block ends the lock before the write, which may
        // suspend.
        auto shared = co_await last.lock();
        *shared = text;
    }
    // Counted now because the text is moved away on the next line.
    const std::size_t n = code_points(text);
    if (clipboard) (void)co_await clipboard->write_text(std::move(text));
    print_err("[clipboard] 已同步剪貼簿內容 (" + std::to_string(n) + " 字元)");
}

Task<void> answer_request(LastClipboardText& last, DataChannel* channel, platform::ClipboardPort* clipboard) {
    auto text = co_await read_host_clipboard(clipboard);
    if (!text) co_return;
    // The clipboard is read before the lock is taken, and the lock then lasts until the send is
    // queued. Unlike the poll, a request is answered even when the text equals the last shared
    // one.
    auto shared = co_await last.lock();
    *shared = *text;
    if (!channel) co_return;
    if (auto sent = channel->send_text(clipboard_push_text(*text)); !sent) {
        print_err("[clipboard] 回傳 host 剪貼簿至 client 失敗: " + sent.error());
    }
}

Task<void> pause(std::chrono::milliseconds period) {
    // The timer suspends this coroutine and leaves its thread free for other tasks.
    asio::steady_timer timer(co_await asio::this_coro::executor, period);
    co_await timer.async_wait(asio::use_awaitable);
}

// The poll outlives the open event: it runs as a task of its own, so the channel's later events are
// not held up behind it.
Task<void> start_poll(App* app, std::weak_ptr<DataChannel> channel, std::shared_ptr<LastClipboardText> last,
                      std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<platform::ClipboardPort> clipboard) {
    app->runtime().spawn(push_host_clipboard_loop(std::move(channel), std::move(last), std::move(running),
                                                  std::move(clipboard)));
    co_return;
}

}  // namespace

std::string clipboard_push_text(const std::string& text) {
    // Building the text through the JSON library escapes it: a"b is sent as
    // {"text":"a\"b","type":"clipboard_push"}.
    json push = json::object();
    push["text"] = text;
    push["type"] = "clipboard_push";
    return channel_text(push);
}

Task<void> on_clipboard_message(std::shared_ptr<LastClipboardText> last, std::weak_ptr<DataChannel> channel,
                                std::shared_ptr<platform::ClipboardPort> clipboard,
                                std::shared_ptr<const std::atomic<bool>> session_running, std::vector<std::uint8_t> bytes) {
    if (!session_running->load()) co_return;
    const auto message = read_channel_message(bytes);
    if (!message) co_return;
    // The returned view points into `message`, which must therefore outlive the comparisons below.
    const auto type = message_type(*message);
    if (!type) co_return;
    if (*type == "clipboard_push") {
        auto it = message->find("text");
        if (it == message->end() || !it->is_string()) co_return;
        co_await take_viewer_text(*last, clipboard.get(), it->get<std::string>());
    } else if (*type == "clipboard_request") {
        // Held across the await, since answer_request gets only a raw pointer. If the channel is
        // gone the pointer is null, and the text is recorded but not sent.
        auto ch = channel.lock();
        co_await answer_request(*last, ch.get(), clipboard.get());
    }
}

Task<void> push_host_clipboard_loop(std::weak_ptr<DataChannel> channel, std::shared_ptr<LastClipboardText> last,
                                    std::shared_ptr<std::atomic<bool>> session_running,
                                    std::shared_ptr<platform::ClipboardPort> clipboard,
                                    std::chrono::milliseconds period) {
    for (;;) {
        {
            // The strong reference ends with this block, so the loop does not keep the channel
            // alive during the read or the pause. A stopped session is noticed only here, after
            // the current pause has run out.
            auto ch = channel.lock();
            if (!session_running->load() || !ch || ch->ready_state() != DataChannelState::Open) co_return;
        }
        auto text = co_await read_host_clipboard(clipboard.get());
        // A failed read or an empty text skips this pass without ending the loop.
        if (text && !text->empty()) {
            auto shared = co_await last->lock();
            // The shared text starts empty, so a host text "abc" is pushed on the first pass and
            // skipped on the next while nothing changes. The lock is released before the pause,
            // letting viewer messages in between passes.
            if (*text != *shared) {
                *shared = *text;
                // Locked again because the channel may have gone while the read or the lock was
                // awaited. A missing channel becomes an error and ends the loop just as a failed
                // send does.
                auto ch = channel.lock();
                auto sent = ch ? ch->send_text(clipboard_push_text(*text))
                               : TextResult<void>(std::unexpected(std::string("channel is not open")));
                if (!sent) {
                    print_err("[clipboard] 推送 host 剪貼簿至 client 失敗: " + sent.error());
                    co_return;
                }
            }
        }
        co_await pause(period);
    }
}

void install_clipboard_handlers(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel) {
    auto last = std::make_shared<LastClipboardText>();
    // Both handlers are stored in the channel, so they capture it weakly to avoid a reference
    // cycle.
    std::weak_ptr<DataChannel> weak = channel;
    auto clipboard = session.clipboard;
    channel->set_message_handler([last, weak, clipboard, running = session.session_running](std::vector<std::uint8_t> bytes) {
        return on_clipboard_message(last, weak, clipboard, running, std::move(bytes));
    });
    channel->set_open_handler([app = session.app, last, weak, running = session.session_running, clipboard] {
        return start_poll(app, weak, last, running, clipboard);
    });
}

}  // namespace ovra
