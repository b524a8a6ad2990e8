// The file-transfer wire format "offset-v1": control messages (one JSON object per text message,
// tagged by "action") and binary frames ("OVRA", u64 offset, u32 length, payload; big-endian).
// - parse_control_message: the strict reader of the host's receiver. The text must be one JSON
//   object (first byte "{", only JSON white space after it, no raw NUL anywhere), without duplicate
//   keys at any depth;
//   "action" must be one of start/resume/end/complete/cancel; required keys present; every known key
//   of its type (text, or unsigned integer within 64 bits); null counts as absent for optional
//   keys; unknown keys are ignored whatever their type. Anything else gives nullopt.
// - read_peer_reply: the lenient reader of the host's sending side (any JSON object without a raw
//   NUL; an id that is a string; a resume offset that is not a non-negative integer reads as 0).
// - The writers give compact JSON with keys in ascending byte order; an absent id or name is null.
// Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovra::file_transfer {

inline constexpr std::string_view kProtocolName = "offset-v1";
inline constexpr std::size_t kFrameHeaderSize = 16;
inline constexpr std::size_t kMaxFramePayload = 61'424;
inline constexpr std::array<std::uint8_t, 4> kFrameMagic = {'O', 'V', 'R', 'A'};

namespace message {
struct Start {
    std::optional<std::string> id;
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> fingerprint;
    std::optional<std::string> protocol;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Resume {
    std::optional<std::string> id;
    std::uint64_t offset = 0;
    friend bool operator==(const Resume&, const Resume&) = default;
};
struct End {
    std::optional<std::string> id;
    friend bool operator==(const End&, const End&) = default;
};
struct Complete {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string path;
    std::uint64_t size = 0;
    friend bool operator==(const Complete&, const Complete&) = default;
};
struct Cancel {
    std::optional<std::string> id;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
}  // namespace message

using FileTransferMessage =
    std::variant<message::Start, message::Resume, message::End, message::Complete, message::Cancel>;

// Valid UTF-8, not empty, and the first byte is "{" (no white space before it).
bool is_control_text(std::span<const std::uint8_t> bytes) noexcept;

std::optional<FileTransferMessage> parse_control_message(std::string_view text);

// A reply of the receiving peer as the host's sending side records it.
struct PeerReply {
    enum class Kind { Resume, Complete, Cancel };
    Kind kind;
    std::string id;
    std::uint64_t offset = 0;  // resume only
    friend bool operator==(const PeerReply&, const PeerReply&) = default;
};

std::optional<PeerReply> read_peer_reply(std::string_view text);

std::string start_message(std::string_view id, std::string_view name, std::uint64_t size,
                          std::string_view fingerprint);
std::string resume_message(const std::optional<std::string>& id, std::uint64_t offset);
std::string progress_message(const std::optional<std::string>& id, const std::optional<std::string>& name,
                             std::uint64_t received, std::uint64_t size);
std::string end_message(std::string_view id);
std::string complete_message(const std::optional<std::string>& id, const std::optional<std::string>& name,
                             std::string_view path, std::uint64_t size);
// A receiver that gives up says why in "reason" (readers ignore keys they do not know).
std::string cancel_message(const std::optional<std::string>& id,
                           std::optional<std::string_view> reason = std::nullopt);

// Where a frame's payload lies inside its message.
struct FrameHeader {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// A frame: at least 16 bytes, the magic, and a declared length within the rest of the message
// (bytes after the declared payload are ignored). nullopt: the message is raw data.
std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> message) noexcept;

std::vector<std::uint8_t> build_transfer_frame(std::uint64_t offset, std::span<const std::uint8_t> payload);

}  // namespace ovra::file_transfer
