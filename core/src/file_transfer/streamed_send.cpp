/*
 * Keeps a table of open sends by id and feeds each one's pieces to the transfer channel in offset
 * order. start() registers a send at the receiver's resume offset, piece() takes the send's turn,
 * sends its frames and moves the next offset on, and finish() takes the send out of the table
 * before it ends it. The mutex guards the table and the busy flags but is not held while frames
 * are sent; the busy flag is what keeps two pieces of one send apart.
 */
#include "file_transfer/streamed_send.hpp"

#include "file_transfer/file_channels.hpp"
#include "file_transfer/names.hpp"
#include "file_transfer/protocol.hpp"

#include <algorithm>

namespace ovra {

namespace ft = file_transfer;

namespace {

constexpr std::string_view kUnknownSend = "傳送不存在或已結束";

}  // namespace

// Held by shared_ptr, so a piece that is still running can go on using its send after the table
// has dropped it.
struct StreamedSends::Send {
    std::shared_ptr<DataChannel> channel;
    std::uint64_t size = 0;
    std::uint64_t next = 0;  // where the next piece begins
    // Taken from a counter that rises with each registered send; the lowest value marks the oldest
    // one.
    std::uint64_t started = 0;
    bool busy = false;  // a piece or the finish is running
};

// Takes the send without waiting: an unknown id and a send whose piece is still running both give
// null. On success the caller owns the busy flag and must release or forget the send.
std::shared_ptr<StreamedSends::Send> StreamedSends::claim(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sends_.find(id);
    if (it == sends_.end() || it->second->busy) return nullptr;
    it->second->busy = true;
    return it->second;
}

// Waits until the piece at `offset` can be decided. With next at 100 and a size of 300, a piece at
// 200 waits, one at 100 gets its turn, and those at 50 or 400 also get it, so that piece() can
// report the mismatch. The id is looked up again after each wake, because the send may have been
// forgotten meanwhile.
Task<std::shared_ptr<StreamedSends::Send>> StreamedSends::take_turn(const std::string& id, std::uint64_t offset) {
    for (;;) {
        std::unique_lock lock(mutex_);
        auto it = sends_.find(id);
        if (it == sends_.end()) co_return nullptr;
        auto send = it->second;
        // A piece before the next one, or beyond the size, will never be next: it fails now.
        if (!send->busy && (offset <= send->next || offset > send->size)) {
            send->busy = true;
            co_return send;
        }
        const bool woken = co_await turns_.wait(lock);
        if (!woken) co_return nullptr;
    }
}

void StreamedSends::release(Send& send) {
    // Declared before the lock and so destroyed after it, when the mutex is already free. The same
    // order is kept wherever waiters are notified.
    WaitList::WakeUps wake;
    std::lock_guard lock(mutex_);
    send.busy = false;
    turns_.notify_all(wake);
}

// Waiters are woken here too: they find the id gone and fail instead of waiting for a turn that
// will not come.
void StreamedSends::forget(const std::string& id) {
    WaitList::WakeUps wake;
    std::lock_guard lock(mutex_);
    sends_.erase(id);
    turns_.notify_all(wake);
}

std::size_t StreamedSends::open_count() const {
    std::lock_guard lock(mutex_);
    return sends_.size();
}

Task<TextResult<StreamedSendStart>> StreamedSends::start(App& app, std::string name, std::uint64_t size,
                                                        std::uint64_t modified_ms, SendTiming timing) {
    auto& state = app.state();
    const std::string cleaned = ft::sanitize_file_name(name);
    auto channel = co_await open_transfer_channel(state);
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    // Milliseconds become whole seconds, so 1,999 gives 1; the minimum keeps the value within the
    // signed range.
    const auto fingerprint =
        transfer_fingerprint(cleaned, size, static_cast<std::int64_t>(std::min<std::uint64_t>(modified_ms / 1000, INT64_MAX)));
    auto id = co_await send_transfer_start(state, **channel, cleaned, size, fingerprint);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto offset = co_await wait_resume_offset(state, *id, timing);
    if (!offset) co_return std::unexpected(std::move(offset.error()));
    auto send = std::make_shared<Send>();
    send->channel = *channel;
    send->size = size;
    // A resume offset past the end is cut to the size. From here on next stays at or below size,
    // which piece() relies on when it subtracts.
    send->next = std::min(*offset, size);
    std::string evicted;
    {
        WaitList::WakeUps wake;
        std::lock_guard lock(mutex_);
        send->started = ++started_;
        if (sends_.size() >= capacity_) {
            // The map is ordered by id, not by age, so the oldest send has to be searched for by
            // its start number.
            auto oldest = std::min_element(sends_.begin(), sends_.end(),
                                           [](const auto& a, const auto& b) { return a.second->started < b.second->started; });
            evicted = oldest->first;
            sends_.erase(oldest);
            turns_.notify_all(wake);
        }
        sends_.emplace(*id, send);
    }
    // The mark is set once mutex_ is free, as taking this lock may suspend. Dropping the table
    // entry does not stop a piece that is already running; the mark does, at its next cancel
    // check.
    if (!evicted.empty()) {
        auto marks = co_await state.cancelled_sends.lock();
        marks->insert(evicted);
    }
    co_return StreamedSendStart{*id, send->next};
}

Task<TextResult<void>> StreamedSends::piece(App& app, std::string id, std::uint64_t offset,
                                            std::vector<std::uint8_t> bytes, SendTiming timing) {
    auto send = co_await take_turn(id, offset);
    if (!send) co_return std::unexpected(std::string(kUnknownSend));
    auto& state = app.state();
    TextResult<void> result;
    // A wrong offset ends the whole send, not just this piece: the error falls through to the
    // cleanup below.
    if (offset != send->next) {
        result = std::unexpected("檔案片段位置不符: " + std::to_string(offset) + " (預期 " + std::to_string(send->next) + ")");
    } else if (bytes.size() > send->size - offset) {
        result = std::unexpected("檔案片段超出檔案大小: " + std::to_string(offset + bytes.size()) + " > " +
                                 std::to_string(send->size));
    }
    const std::span<const std::uint8_t> all(bytes);
    // Cuts the piece into frames: 100,000 bytes go out as 61,424 and then 38,576. An empty piece
    // sends nothing and leaves next where it was.
    for (std::size_t at = 0; result && at < all.size(); at += ft::kMaxFramePayload) {
        // A cancel check that fails has already cleared the send's marks.
        if (auto c = co_await check_transfer_cancel(state, *send->channel, id); !c) {
            forget(id);
            co_return c;
        }
        const auto frame = all.subspan(at, std::min(ft::kMaxFramePayload, all.size() - at));
        result = co_await send_transfer_chunk(state, send->channel, offset + at, frame, timing);
    }
    if (!result) {
        forget(id);
        co_await clear_transfer_state(state, id);
        co_return result;
    }
    // Must come before release(): waiters read next only once busy is false, and would otherwise
    // compare against the old offset.
    send->next = offset + all.size();
    release(*send);
    co_return result;
}

Task<TextResult<void>> StreamedSends::finish(App& app, std::string id, SendTiming timing) {
    // Does not wait for a turn, so call it after the pieces have resolved; while one is running it
    // reports the send as unknown.
    auto send = claim(id);
    if (!send) co_return std::unexpected(std::string(kUnknownSend));
    // Forgotten before the waits below, so a late piece or a second finish fails at once.
    forget(id);
    auto& state = app.state();
    TextResult<void> result;
    // With 300 bytes announced and 200 handed over, the text names 300 as the position and 200 as
    // the expected one, and no end is sent.
    if (send->next != send->size) {
        result = std::unexpected("檔案片段位置不符: " + std::to_string(send->size) + " (預期 " + std::to_string(send->next) + ")");
    } else if (auto c = co_await check_transfer_cancel(state, *send->channel, id); !c) {
        co_return c;
    } else if (auto e = send_transfer_end(*send->channel, id); !e) {
        result = std::move(e);
    } else {
        result = co_await wait_save_ack(state, id, timing);
    }
    co_await clear_transfer_state(state, id);
    co_return result;
}

}  // namespace ovra
