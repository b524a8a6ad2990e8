/*
 * Moves files between page and host in pieces, with two process-wide registries carrying the state
 * from call to call. A received file goes through open, any number of appends, then finish or
 * discard, tied together by the handle that open returns. A file being sent goes through start,
 * pieces and finish, tied together by the id that start returns. Both piece commands check the
 * size before passing the bytes on.
 */
#include "commands/file_piece_commands.hpp"

#include "engine/utf8.hpp"
#include "file_transfer/received_file_writer.hpp"
#include "file_transfer/streamed_send.hpp"

namespace ovra::commands::file_pieces {

namespace {

using nlohmann::json;

// Built on the first call and shared by start, piece and finish, so that an id given out by one
// call is known to the next. C++ makes the first construction of a local static thread-safe.
StreamedSends& streamed_sends() {
    static StreamedSends instance;
    return instance;
}

// Gives the refusal text, or nullopt when the piece may pass. The limit itself is allowed: 8 *
// 1024 * 1024 = 8388608 bytes pass, 8388609 are refused.
std::optional<std::string> oversized(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() <= kMaxPieceBytes) return std::nullopt;
    return "檔案片段過大: " + std::to_string(bytes.size()) + " bytes (上限 " + std::to_string(kMaxPieceBytes) + ")";
}

CommandResult null_or_error(TextResult<void> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json(nullptr);
}

}  // namespace

// One of each for the whole run: the page's files outlive any single call.
ReceivedFileWriters& received_file_writers() {
    static ReceivedFileWriters instance;
    return instance;
}

Task<CommandResult> open_received_file(App& app, Args args) {
    auto open = [name = args.text("name")] { return received_file_writers().open(name); };
    auto handle = co_await app.runtime().run_blocking(std::move(open));
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    co_return json(*handle);
}

Task<CommandResult> append_received_file(App& app, Args args) {
    auto bytes = args.take_bytes("data");
    if (auto refused = oversized(bytes)) co_return std::unexpected(std::move(*refused));
    // The lambda owns the handle and the bytes, since it runs on another thread. Each call has its
    // own task, so appends for one handle can overlap; the offset, not the order of arrival,
    // places each piece.
    auto append = [handle = args.text("handle"), offset = args.u64("offset"), bytes = std::move(bytes)] {
        return received_file_writers().write_at(handle, offset, bytes);
    };
    auto length = co_await app.runtime().run_blocking(std::move(append));
    if (!length) co_return std::unexpected(std::move(length.error()));
    // The length returned by the write is used only to detect failure; the page gets null.
    co_return json(nullptr);
}

Task<CommandResult> finish_received_file(App& app, Args args) {
    auto finish = [handle = args.text("handle")] { return received_file_writers().finish(handle); };
    auto path = co_await app.runtime().run_blocking(std::move(finish));
    if (!path) co_return std::unexpected(std::move(path.error()));
    co_return json(lossy_utf8(path->native()));
}

Task<CommandResult> discard_received_file(App& app, Args args) {
    // discard hands back no result, so the page is not told whether the handle was still open.
    auto discard = [handle = args.text("handle")] { received_file_writers().discard(handle); };
    co_await app.runtime().run_blocking(std::move(discard));
    co_return json(nullptr);
}

Task<CommandResult> start_selected_file_send(App& app, Args args) {
    auto started = co_await streamed_sends().start(app, args.text("name"), args.u64("size"), args.u64("lastModified"));
    if (!started) co_return std::unexpected(std::move(started.error()));
    nlohmann::ordered_json answer{{"id", started->id}, {"offset", started->offset}};
    // Sent as finished text, so the page receives exactly this object with id before offset.
    co_return preformatted_result(answer.dump());
}

Task<CommandResult> send_selected_file_piece(App& app, Args args) {
    auto bytes = args.take_bytes("data");
    if (auto refused = oversized(bytes)) co_return std::unexpected(std::move(*refused));
    co_return null_or_error(co_await streamed_sends().piece(app, args.text("id"), args.u64("offset"), std::move(bytes)));
}

Task<CommandResult> finish_selected_file_send(App& app, Args args) {
    co_return null_or_error(co_await streamed_sends().finish(app, args.text("id")));
}

}  // namespace ovra::commands::file_pieces
