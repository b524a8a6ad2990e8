// Clipboard sync of an answering session on the viewer's "clipboard" channel, through the host's
// clipboard port. Messages are compact JSON text (binary messages are read alike):
//   {"text":t,"type":"clipboard_push"}  both ways: the viewer's text is written to the host clipboard
//                                       and logged "[clipboard] 已同步剪貼簿內容 ({n} 字元)" (n code
//                                       points) on standard error; the host sends its own text
//   {"type":"clipboard_request"}        the host answers with a push of its clipboard text, or with
//                                       nothing when the clipboard holds no text
// Anything else, and every message that arrives once the session has stopped running (the viewer
// ended it), is dropped without a line. While the session runs and the channel is open, a poll
// started when the channel opens reads the host clipboard every 1.5 s and pushes a non-empty text
// that differs from the last text the two sides share; its first failed send ends it.
// Each clipboard channel has its own last shared text; the poll and the request path hold it across
// compare, update and send, so the update and the text sent are never separated.
#pragma once

#include "engine/async_mutex.hpp"
#include "webrtc/channel_dispatch.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace ovra {

using LastClipboardText = Guarded<std::string>;

inline constexpr std::chrono::milliseconds kClipboardPollPeriod{1500};

Task<void> on_clipboard_message(std::shared_ptr<LastClipboardText> last, std::weak_ptr<DataChannel> channel,
                                std::shared_ptr<platform::ClipboardPort> clipboard,
                                std::shared_ptr<const std::atomic<bool>> session_running, std::vector<std::uint8_t> bytes);

// Runs until the session stops running, the channel is found not open at the top of a pass, or a
// push fails.
Task<void> push_host_clipboard_loop(std::weak_ptr<DataChannel> channel, std::shared_ptr<LastClipboardText> last,
                                    std::shared_ptr<std::atomic<bool>> session_running,
                                    std::shared_ptr<platform::ClipboardPort> clipboard,
                                    std::chrono::milliseconds period = kClipboardPollPeriod);

// A new last shared text; the message handler, and an open handler that starts the poll as a task of
// its own on the engine runtime.
void install_clipboard_handlers(const SessionChannelContext& session, const std::shared_ptr<DataChannel>& channel);

// {"text":t,"type":"clipboard_push"}
std::string clipboard_push_text(const std::string& text);

}  // namespace ovra
