// The host's file channels: the viewer opens them, the session's data-channel dispatch hands each one
// here once, on the task that delivers it (accept_* never wait).
// - Each control or legacy channel gets a FileReceiver of its own; all of a session's receivers hold
//   out-of-order frames against the session's one ReorderBudget and leave partial files on its one
//   LeftPartials account, however many channels it opens. A receiver whose partial file another
//   one takes over tells its sender on its own channel at once.
// - Control channel "file-transfer-control": a new FileReceiver, published in `file_receiver` and put
//   back there by every control message of this channel; its replies go out on this channel.
// - Data lane (a label of at least 19 bytes starting "file-transfer-data-"): frame data for the
//   receiver that `file_receiver` holds; replies on the control channel when open, else the legacy
//   channel when open, else dropped.
// - Legacy channel "file-transfer": a FileReceiver of its own (never published); control texts and
//   frame data on one channel.
// - Every control text that parses as JSON also feeds the sending side, for sends this host started
//   (their ids in active_sends) only: "resume" -> resume_offsets, "complete" -> completed_sends,
//   "cancel" -> cancelled_sends, so a cancel from the viewer stops the host's send. Replies with any
//   other id are dropped: a viewer cannot grow these maps.
// - A finished file is announced at once as "file-transfer-received" {"name","path","size"}.
// The open and close handlers keep the channel slots of EngineState: a newer channel of a kind
// replaces an older one, and an older one's close leaves the newer one alone. The receivers' file
// work runs on the runtime's blocking threads; no handler holds two slot locks at once.
#pragma once

#include "engine/core_error.hpp"
#include "engine/engine_state.hpp"
#include "file_transfer/file_receiver.hpp"
#include "file_transfer/left_partials.hpp"
#include "file_transfer/reorder_budget.hpp"
#include "ui/app.hpp"
#include "webrtc/data_channel.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::string_view kFileControlChannelLabel = "file-transfer-control";
inline constexpr std::string_view kLegacyFileChannelLabel = "file-transfer";
inline constexpr std::string_view kDataLaneLabelPrefix = "file-transfer-data-";
inline constexpr std::string_view kFileReceivedEvent = "file-transfer-received";

enum class FileChannelKind { Control, DataLane, Legacy };

// The kind a label names, compared byte for byte; nullopt for every other label.
std::optional<FileChannelKind> file_channel_kind(std::string_view label) noexcept;

// What one session's receivers share, whatever number of channels it opens.
struct FileReceivingLimits {
    std::shared_ptr<ReorderBudget> reorder = std::make_shared<ReorderBudget>();
    std::shared_ptr<file_transfer::LeftPartials> left_partials = std::make_shared<file_transfer::LeftPartials>();
};

void accept_control_channel(App& app, std::shared_ptr<DataChannel> channel, const FileReceivingLimits& limits);
void accept_data_lane(App& app, std::shared_ptr<DataChannel> channel);
void accept_legacy_channel(App& app, std::shared_ptr<DataChannel> channel, const FileReceivingLimits& limits);

// The channel the host writes its transfer control messages on: the control channel when it is
// open, else the legacy channel when it is open; never waits. Fails with "檔案傳輸通道尚未開啟".
Task<TextResult<std::shared_ptr<DataChannel>>> open_transfer_channel(EngineState& state);
inline constexpr std::string_view kNoTransferChannel = "檔案傳輸通道尚未開啟";

// Empties the eight file-transfer slots in their order, each under its own lock (the session
// disconnect); closes nothing and leaves partial files alone.
Task<void> clear_file_transfer_slots(EngineState& state);

// {"name","path","size"}, the path as text with unrepresentable bytes as U+FFFD.
std::string received_file_payload(const ReceivedFile& file);

}  // namespace ovra
