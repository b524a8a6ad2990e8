// Bodies of the commands that move file bytes between the page and the host a piece at a time, so a
// large file never crosses the bridge as one array:
//   open_received_file {name} -> handle; append_received_file {handle, offset, data: base64} -> null
//   (the piece is written at offset, so pieces may be on their way several at a time);
//   finish_received_file {handle} -> the saved file's path; discard_received_file {handle} -> null
//   (a file the page receives, saved like save_received_file);
//   start_selected_file_send {name, size, lastModified} -> {"id","offset"};
//   send_selected_file_piece {id, offset, data: base64} -> null; finish_selected_file_send {id} -> null
//   (a file the page holds, sent like send_selected_file_to_client).
// A piece holds at most kMaxPieceBytes bytes; a larger one is refused with
// "檔案片段過大: {n} bytes (上限 {max})". Disk work runs on the blocking threads.
#pragma once

#include "commands/command_table.hpp"
#include "file_transfer/received_file_writer.hpp"

namespace ovra::commands::file_pieces {

// The files the page is receiving, by handle; the shell's received-file socket writes into the same.
ReceivedFileWriters& received_file_writers();

inline constexpr std::size_t kMaxPieceBytes = 8 * 1024 * 1024;

Task<CommandResult> open_received_file(App&, Args);
Task<CommandResult> append_received_file(App&, Args);
Task<CommandResult> finish_received_file(App&, Args);
Task<CommandResult> discard_received_file(App&, Args);
Task<CommandResult> start_selected_file_send(App&, Args);
Task<CommandResult> send_selected_file_piece(App&, Args);
Task<CommandResult> finish_selected_file_send(App&, Args);

}  // namespace ovra::commands::file_pieces
