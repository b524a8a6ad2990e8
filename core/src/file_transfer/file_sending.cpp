/*
 * Runs a send as a chain of coroutines: an entry point finds the source and the channel, registers
 * and announces an id, and passes the bytes through a reader callback to one common frame loop,
 * which ends with the wait for the save. Disk and memory sends differ in their reader and in their
 * progress reports. The receiver's answers are not passed in as calls: the waits poll collections
 * in EngineState, each behind its own lock and keyed by transfer id. An id must be registered
 * before its start goes out, and its entries are cleared once the run has returned.
 */
#include "file_transfer/file_sending.hpp"

#include "engine/utf8.hpp"
#include "engine/uuid.hpp"
#include "file_transfer/file_channels.hpp"
#include "file_transfer/file_io.hpp"
#include "file_transfer/names.hpp"
#include "file_transfer/protocol.hpp"
#include "platform/unique_fd.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace ovra {

namespace ft = file_transfer;

namespace {

using ChannelPtr = std::shared_ptr<DataChannel>;

// The timer runs on the awaiting coroutine's own executor, so a wait suspends that coroutine and
// blocks no thread.
Task<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

TextResult<void> cancelled() { return std::unexpected(std::string(kCancelledByUser)); }

// Reads the mark without removing it, so later checks see it too until clear_transfer_state erases
// it. The lock is gone on return: a mark set just afterwards is caught by the next check.
Task<bool> is_cancelled(EngineState& state, const std::string& id) {
    auto marks = co_await state.cancelled_sends.lock();
    co_return marks->contains(id);
}

// The same loop for both replies: cancel check, then `take` looks for the reply.
template <class Take>
Task<TextResult<std::optional<std::uint64_t>>> wait_for_reply(EngineState& state, const std::string& id,
                                                              SendTiming timing, Take take) {
    // The mark is looked at before the reply, so a pass that could find both ends as cancelled.
    // Nothing is looked up after the last sleep; a reply that lands during it is left for
    // clear_transfer_state.
    for (int pass = 0; pass < timing.reply_passes; ++pass) {
        const bool marked = co_await is_cancelled(state, id);
        if (marked) {
            // No cancel text is written here, as this loop has no channel; check_transfer_cancel
            // does write one.
            co_await clear_transfer_state(state, id);
            co_return std::unexpected(std::string(kCancelledByUser));
        }
        auto found = co_await take();
        // Tests that a reply is there, not its value: a resume from byte 0 and the 0 of
        // wait_save_ack both count as found.
        if (found) co_return found;
        co_await sleep_for(timing.poll);
    }
    // Running out of passes is not an error at this level: the empty optional lets
    // wait_resume_offset fall back to byte 0 and wait_save_ack fail.
    co_return std::optional<std::uint64_t>{};
}

void emit_progress(App& app, const std::string& id, const std::string& name, std::uint64_t total,
                   std::uint64_t transferred) {
    const nlohmann::json payload{{"id", id}, {"name", name}, {"total", total}, {"transferred", transferred}};
    // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw.
    app.emit_event(kSendProgressEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// What a disk send needs of the file, read once at the start.
struct SourceFile {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
};

// Blocks on the file system, so it is run through run_blocking. stat follows links: a link to a
// regular file passes and is sent under the link's name.
TextResult<SourceFile> describe_source(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("無法讀取檔案資訊: " + ft::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("指定路徑不是檔案"));
    std::string name = std::filesystem::path(path).filename().string();
    // Linux file names may be any bytes, but this one goes into JSON, which needs UTF-8.
    if (name.empty() || !is_valid_utf8(name)) return std::unexpected(std::string("無法取得檔名"));
    return SourceFile{std::move(name), static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec};
}

// The frames of [offset, size) from a reader; `read` fills the buffer from an offset and returns
// the number of bytes (0 at the end) or an error text.
template <class Read, class Sent>
Task<TextResult<void>> send_frames(EngineState& state, const ChannelPtr& channel, const std::string& id,
                                   std::uint64_t offset, std::uint64_t size, SendTiming timing, Read read,
                                   Sent sent) {
    // One buffer serves the whole send: the next read starts only after the previous frame's send
    // has returned.
    std::vector<std::uint8_t> buffer(ft::kMaxFramePayload);
    while (offset < size) {
        auto c = co_await check_transfer_cancel(state, *channel, id);
        if (!c) co_return c;
        // Cuts the last frame to what is left: 100,000 bytes go as 61,424 and then 38,576. The
        // minimum is taken in 64 bits before the cast narrows it.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        auto got = co_await read(offset, std::span(buffer.data(), want));
        if (!got) co_return std::unexpected(std::move(got.error()));
        // A file that has shrunk reads 0 bytes before size is reached, and without the break the
        // loop would repeat the same offset. finish_send still follows, so success depends on the
        // receiver's complete.
        if (*got == 0) break;
        auto written = co_await send_transfer_chunk(state, channel, offset, std::span(buffer.data(), *got), timing);
        if (!written) co_return written;
        // Advances by the bytes read, not the bytes wanted, so a short read gives a shorter frame
        // and no gap.
        offset += *got;
        sent(offset);
    }
    co_return TextResult<void>{};
}

// After the last frame: the last cancel check, end, and the wait for complete.
Task<TextResult<void>> finish_send(EngineState& state, const ChannelPtr& channel, const std::string& id,
                                   SendTiming timing) {
    // Catches a cancel that came during the last frame, before end goes out. An empty source sends
    // no frames and comes straight here.
    auto c = co_await check_transfer_cancel(state, *channel, id);
    if (!c) co_return c;
    if (auto e = send_transfer_end(*channel, id); !e) co_return e;
    co_return co_await wait_save_ack(state, id, timing);
}

// Takes its arguments by value so that they live in the coroutine's frame; the callbacks below
// hold references into that frame, which outlasts the send_frames call they are given to.
Task<TextResult<void>> run_disk_send(App& app, std::string path, SourceFile source, ChannelPtr channel, std::string id,
                                     SendTiming timing) {
    auto& state = app.state();
    auto offset = co_await wait_resume_offset(state, id, timing);
    if (!offset) co_return std::unexpected(std::move(offset.error()));
    // The offset comes from the receiver and may exceed the file: 5,000 for a file of 1,000 bytes
    // becomes 1,000, so no frame is sent and end follows.
    std::uint64_t transferred = std::min(*offset, source.size);
    std::uint64_t last_progress = transferred;
    auto c = co_await check_transfer_cancel(state, *channel, id);
    if (!c) co_return c;
    emit_progress(app, id, source.name, source.size, transferred);

    auto open_file = [path]() -> TextResult<platform::UniqueFd> {
        // The path may name something else since the stat. With O_NONBLOCK, opening a FIFO returns
        // at once, where a plain read-only open would wait for a writer.
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) return std::unexpected("無法開啟檔案: " + ft::errno_text(errno));
        return fd;
    };
    auto file = co_await app.runtime().run_blocking(std::move(open_file));
    if (!file) co_return std::unexpected(std::move(file.error()));

    // Borrowed: file keeps the descriptor open until this coroutine ends, after the last read.
    const int fd = file->get();
    auto read = [&app, fd](std::uint64_t at, std::span<std::uint8_t> into) -> Task<TextResult<std::size_t>> {
        auto pread_once = [fd, at, into]() -> TextResult<std::size_t> {
            for (;;) {
                // pread takes its position as an argument, so the reads share no file position and
                // may run on different threads. A call interrupted by a signal is repeated.
                const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return std::unexpected("讀取檔案失敗: " + ft::errno_text(errno));
            }
        };
        co_return co_await app.runtime().run_blocking(std::move(pread_once));
    };
    auto sent = [&](std::uint64_t now) {
        transferred = now;
        // From offset 0 with full frames, the first step is reported after 18 frames, at 1,105,632
        // bytes, since 17 frames make only 1,044,208. The equality test reports the end even when
        // less than a step has passed.
        if (transferred == source.size || transferred - last_progress >= kSendProgressStep) {
            last_progress = transferred;
            emit_progress(app, id, source.name, source.size, transferred);
        }
    };
    auto r = co_await send_frames(state, channel, id, transferred, source.size, timing, read, sent);
    if (!r) co_return r;
    co_return co_await finish_send(state, channel, id, timing);
}

Task<TextResult<void>> run_memory_send(EngineState& state, std::vector<std::uint8_t> bytes, ChannelPtr channel,
                                       std::string id, SendTiming timing) {
    auto offset = co_await wait_resume_offset(state, id, timing);
    if (!offset) co_return std::unexpected(std::move(offset.error()));
    const std::uint64_t size = bytes.size();
    const std::uint64_t start = std::min<std::uint64_t>(*offset, size);
    auto c = co_await check_transfer_cancel(state, *channel, id);
    if (!c) co_return c;
    auto read = [&bytes](std::uint64_t at, std::span<std::uint8_t> into) -> Task<TextResult<std::size_t>> {
        // send_frames calls this only while at is below the size, so the subtraction cannot wrap
        // and n is never 0.
        const auto n = std::min<std::size_t>(into.size(), bytes.size() - static_cast<std::size_t>(at));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
        co_return n;
    };
    // The empty callback means a memory send emits no progress events.
    auto r = co_await send_frames(state, channel, id, start, size, timing, read, [](std::uint64_t) {});
    if (!r) co_return r;
    co_return co_await finish_send(state, channel, id, timing);
}

}  // namespace

Task<TextResult<std::string>> send_transfer_start(EngineState& state, DataChannel& channel, std::string_view name,
                                                  std::uint64_t size, std::string_view fingerprint) {
    std::string id = random_uuid_v4();
    // Must come before the start text: the receiver may answer at once, and its reply is recorded
    // only for an active id.
    co_await register_transfer(state, id);
    if (auto sent = channel.send_text(ft::start_message(id, name, size, fingerprint)); !sent) {
        // The entry points return straight away when this function fails, so the id has to be
        // cleared here.
        co_await clear_transfer_state(state, id);
        co_return std::unexpected("無法送出檔案開始訊息: " + sent.error());
    }
    co_return id;
}

TextResult<void> send_transfer_end(DataChannel& channel, std::string_view id) {
    if (auto sent = channel.send_text(ft::end_message(id)); !sent)
        return std::unexpected("無法送出檔案結束訊息: " + sent.error());
    return {};
}

Task<TextResult<void>> send_on_data_channel(DataChannel& lane, std::uint64_t offset,
                                            std::span<const std::uint8_t> payload, SendTiming timing) {
    {
        // The inner block frees the built frame before the wait, so it is not kept while the lane
        // drains. The write comes before the limit is tested, so it can lift a lane above the
        // high-water mark.
        const auto frame = ft::build_transfer_frame(offset, payload);
        if (auto sent = lane.send_binary(frame); !sent) co_return std::unexpected("檔案區塊傳送失敗: " + sent.error());
    }
    // Counts from the start of the wait; a falling buffer does not restart it. Cancel marks are
    // not looked at in here, so one set meanwhile takes effect at the check before the next frame.
    const auto began = std::chrono::steady_clock::now();
    while (lane.buffered_amount() > kLaneHighWater) {
        co_await sleep_for(timing.poll);
        if (lane.ready_state() != DataChannelState::Open) co_return std::unexpected(std::string("檔案傳輸通道已關閉"));
        if (std::chrono::steady_clock::now() - began > timing.stall_limit)
            co_return std::unexpected("檔案傳輸通道佇列停滯: " + std::to_string(lane.buffered_amount()) + " bytes");
    }
    co_return TextResult<void>{};
}

Task<void> register_transfer(EngineState& state, std::string id) {
    {
        // Old marks go before the id becomes active. cancel_active_file_transfer marks active ids,
        // so the reverse order could erase a mark that was just set.
        auto marks = co_await state.cancelled_sends.lock();
        marks->erase(id);
    }
    auto active = co_await state.active_sends.lock();
    active->insert(std::move(id));
}

Task<void> clear_transfer_state(EngineState& state, std::string id) {
    {
        // Takes the locks one after another and never holds two, so no lock order arises. The id
        // leaves active_sends first, so that replies stop being recorded before the recorded ones
        // are erased. Erasing an absent id does nothing, which lets a cancelled send be cleared
        // twice.
        auto active = co_await state.active_sends.lock();
        active->erase(id);
    }
    {
        auto marks = co_await state.cancelled_sends.lock();
        marks->erase(id);
    }
    {
        auto offsets = co_await state.resume_offsets.lock();
        offsets->erase(id);
    }
    auto completed = co_await state.completed_sends.lock();
    completed->erase(id);
}

Task<TextResult<std::uint64_t>> wait_resume_offset(EngineState& state, std::string id, SendTiming timing) {
    auto take = [&state, &id]() -> Task<std::optional<std::uint64_t>> {
        auto offsets = co_await state.resume_offsets.lock();
        auto it = offsets->find(id);
        if (it == offsets->end()) co_return std::nullopt;
        // Copied out first, because the erase invalidates the iterator. Removing the entry means
        // an offset is used once.
        const auto offset = it->second;
        offsets->erase(it);
        co_return offset;
    };
    auto found = co_await wait_for_reply(state, id, timing, take);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // No answer in time means starting from the first byte. A received offset is passed on as it
    // is; the callers limit it to the size.
    co_return found->value_or(0);
}

Task<TextResult<void>> wait_save_ack(EngineState& state, std::string id, SendTiming timing) {
    auto take = [&state, &id]() -> Task<std::optional<std::uint64_t>> {
        auto completed = co_await state.completed_sends.lock();
        // erase both tests for the confirmation and consumes it under one lock.
        if (completed->erase(id) == 0) co_return std::nullopt;
        co_return 0;
    };
    auto found = co_await wait_for_reply(state, id, timing, take);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // The outer result carries a cancel, the inner optional a timeout. Without a confirmation the
    // send fails, even with all its bytes written.
    if (!*found) co_return std::unexpected(std::string("遠端尚未確認檔案保存完成"));
    co_return TextResult<void>{};
}

// (The awaited flag goes into a local first: GCC 12 miscompiles a coroutine that opens with
// `if (co_await ...) co_return ...;`, which crashed or hung here.)
Task<TextResult<void>> check_transfer_cancel(EngineState& state, DataChannel& channel, std::string id) {
    const bool marked = co_await is_cancelled(state, id);
    if (!marked) co_return TextResult<void>{};
    (void)channel.send_text(ft::cancel_message(id));
    // Clearing also removes the mark, so a second check of the same id would pass: a caller has to
    // stop at the first failure. The result of the cancel text is dropped, as the send ends either
    // way.
    co_await clear_transfer_state(state, id);
    co_return cancelled();
}

Task<TextResult<void>> send_transfer_chunk(EngineState& state, std::shared_ptr<DataChannel> channel,
                                           std::uint64_t offset, std::span<const std::uint8_t> payload,
                                           SendTiming timing) {
    // The fallback when the transfer channel is not the control channel, or when no lane is open.
    ChannelPtr lane = channel;
    ChannelPtr control;
    {
        auto slot = co_await state.file_control_channel.lock();
        control = *slot;
    }
    if (control == channel) {
        std::vector<ChannelPtr> lanes;
        {
            auto slot = co_await state.file_data_lanes.lock();
            lanes = *slot;
        }
        // Works on a copy, so the shared list keeps its closed and null entries.
        std::erase_if(lanes, [](const ChannelPtr& c) { return !c || c->ready_state() != DataChannelState::Open; });
        // With four open lanes, offset 184,272 (3 x 61,424) takes lane 3 and 245,696 wraps to lane
        // 0. The count covers open lanes only, so the mapping shifts when one closes; each frame
        // carries its own offset, so it does not depend on its lane.
        if (!lanes.empty()) lane = lanes[(offset / ft::kMaxFramePayload) % lanes.size()];
    }
    co_return co_await send_on_data_channel(*lane, offset, payload, timing);
}

std::string transfer_fingerprint(std::string_view name, std::uint64_t size, std::optional<std::int64_t> modified_seconds) {
    // A missing, zero or negative time gives 0, so a 120-byte "a.txt" without a time goes to the
    // cleaner as "a.txt-120-0".
    const std::int64_t seconds = modified_seconds && *modified_seconds > 0 ? *modified_seconds : 0;
    return ft::sanitize_file_name(std::string(name) + "-" + std::to_string(size) + "-" + std::to_string(seconds));
}

Task<TextResult<void>> send_file_to_client(App& app, std::string path, SendTiming timing) {
    auto described = [path] { return describe_source(path); };
    // Comes before the channel is opened, so an unusable path fails with nothing registered or
    // sent.
    auto source = co_await app.runtime().run_blocking(std::move(described));
    if (!source) co_return std::unexpected(std::move(source.error()));
    auto channel = co_await open_transfer_channel(app.state());
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    // Name and size are used here and in the start message before source is moved into
    // run_disk_send.
    const auto fingerprint = transfer_fingerprint(source->name, source->size, source->modified_seconds);
    auto id = co_await send_transfer_start(app.state(), **channel, source->name, source->size, fingerprint);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto result = co_await run_disk_send(app, std::move(path), std::move(*source), *channel, *id, timing);
    // Reached for success and for returned errors alike, which is why the steps inside need not
    // clear the id themselves.
    co_await clear_transfer_state(app.state(), *id);
    co_return result;
}

Task<TextResult<void>> send_selected_file_to_client(App& app, std::string name, std::vector<std::uint8_t> bytes,
                                                    SendTiming timing) {
    auto& state = app.state();
    // The cleaned name goes into both the start message and the fingerprint, so the two agree.
    const std::string cleaned = ft::sanitize_file_name(name);
    auto channel = co_await open_transfer_channel(state);
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    const auto fingerprint = transfer_fingerprint(cleaned, bytes.size(), std::nullopt);
    auto id = co_await send_transfer_start(state, **channel, cleaned, bytes.size(), fingerprint);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto result = co_await run_memory_send(state, std::move(bytes), *channel, *id, timing);
    co_await clear_transfer_state(state, *id);
    co_return result;
}

Task<void> cancel_active_file_transfer(EngineState& state) {
    std::vector<std::string> ids;
    {
        auto active = co_await state.active_sends.lock();
        // Copies the ids so that the lock on active_sends is released before the marks are locked.
        ids.assign(active->begin(), active->end());
    }
    if (ids.empty()) co_return;
    {
        auto marks = co_await state.cancelled_sends.lock();
        // Marks come before the channel lookup, so the sends stop at their next check even when no
        // channel is open.
        marks->insert(ids.begin(), ids.end());
    }
    auto channel = co_await open_transfer_channel(state);
    if (!channel) co_return;
    for (const auto& id : ids) (void)(*channel)->send_text(ft::cancel_message(id));
}

}  // namespace ovra
