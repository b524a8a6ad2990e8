// The host's sending side of "offset-v1": a file from disk (send_file_to_client) or bytes the page
// holds (send_selected_file_to_client), each run whole inside its command's task and resolved only
// when the receiver confirmed the save.
// - One send: start on the transfer channel (open_transfer_channel), wait for resume (600 x 50 ms,
//   then from byte 0), frames of at most 61,424 bytes from the resume offset (over the open lanes,
//   lane = offset / 61,424 mod count, while the control channel is the transfer channel), end, wait
//   for complete (600 x 50 ms, then "遠端尚未確認檔案保存完成").
// - Each frame write waits until its lane holds 524,288 bytes or less (50 ms polls; a lane that
//   closes or stays above for 30 s fails the send).
// - A disk send reads at most the announced size (a file that grows ends at that size) on the
//   blocking threads and emits "file-transfer-send-progress" {id, name, total, transferred} at the
//   start, every 1 MiB and at the end.
// - Cancel marks (cancel_active_file_transfer, or a cancel from the receiver) stop a send at its next
//   check with "file_transfer_cancelled_by_user"; the check writes one cancel for its id.
// - However a send ends, its id leaves active_sends and cancelled_sends, and any reply to it left in
//   resume_offsets or completed_sends goes too.
#pragma once

#include "engine/core_error.hpp"
#include "engine/engine_state.hpp"
#include "ui/app.hpp"
#include "webrtc/data_channel.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovra {

inline constexpr std::uint64_t kLaneHighWater = 524'288;
inline constexpr std::uint64_t kSendProgressStep = 1'048'576;
inline constexpr std::string_view kSendProgressEvent = "file-transfer-send-progress";
inline constexpr std::string_view kCancelledByUser = "file_transfer_cancelled_by_user";

// The pacing of the waits (tests shorten it).
struct SendTiming {
    std::chrono::milliseconds poll{50};
    int reply_passes = 600;
    std::chrono::milliseconds stall_limit{30'000};
};

// Registers a new random id as an active send (so the receiver's replies to it are recorded, and no
// others), then writes start; returns the id. Fails with "無法送出檔案開始訊息: {e}" (the id is then
// cleared again).
Task<TextResult<std::string>> send_transfer_start(EngineState& state, DataChannel& channel, std::string_view name,
                                                  std::uint64_t size, std::string_view fingerprint);
// Fails with "無法送出檔案結束訊息: {e}".
TextResult<void> send_transfer_end(DataChannel& channel, std::string_view id);
// One frame, then the wait for the lane's buffer.
Task<TextResult<void>> send_on_data_channel(DataChannel& lane, std::uint64_t offset,
                                            std::span<const std::uint8_t> payload, SendTiming timing = {});

Task<void> register_transfer(EngineState& state, std::string id);
Task<void> clear_transfer_state(EngineState& state, std::string id);
Task<TextResult<std::uint64_t>> wait_resume_offset(EngineState& state, std::string id, SendTiming timing = {});
Task<TextResult<void>> wait_save_ack(EngineState& state, std::string id, SendTiming timing = {});
Task<TextResult<void>> check_transfer_cancel(EngineState& state, DataChannel& channel, std::string id);
// The frame goes on a lane chosen by its offset, or on the transfer channel itself.
Task<TextResult<void>> send_transfer_chunk(EngineState& state, std::shared_ptr<DataChannel> channel,
                                           std::uint64_t offset, std::span<const std::uint8_t> payload,
                                           SendTiming timing = {});

// "{name}-{size}-{seconds}" cleaned like a file name; seconds 0 when unknown or before the epoch.
std::string transfer_fingerprint(std::string_view name, std::uint64_t size, std::optional<std::int64_t> modified_seconds);

Task<TextResult<void>> send_file_to_client(App& app, std::string path, SendTiming timing = {});
Task<TextResult<void>> send_selected_file_to_client(App& app, std::string name, std::vector<std::uint8_t> bytes,
                                                    SendTiming timing = {});

// Marks every running send cancelled and writes a cancel for each on the transfer channel (when one
// is open). Never fails.
Task<void> cancel_active_file_transfer(EngineState& state);

}  // namespace ovra
