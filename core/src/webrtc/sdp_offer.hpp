// What the host reads of a remote SDP offer before the stack sees it: the stack takes any text (a
// bare "hello" parses as an empty session), so the offer is checked here, and the payload types the
// host's tracks must use are taken from it (browsers number their formats differently between
// versions).
// - check_session_description: the text starts with "v=0", has "o=" and "s=" lines and at least one
//   well-formed "m=" line, and no payload type of a section has two "a=rtpmap" lines (payload types
//   are numbers: "096" is 96, as the stack reads it).
// - offer_media_sections: every m-line in order, with its mid, direction, whether its port is 0 (as
//   a number: "00" too) and the format the host would send on it (types above 127 are never chosen): for video the H.264 format with packetization-mode=1 whose profile a
//   constrained-baseline stream satisfies best (42e01f first, then other constrained-baseline
//   levels, baseline, main, high, anything else); for audio opus/48000/2; and the id the offer gives
//   the playout-delay RTP header extension (kPlayoutDelayUri), when it offers it.
// - bundle_tag: the first mid of the session's first "a=group:BUNDLE" line (the section whose
//   transport every section of the group shares once answered), or nullopt when nothing is bundled.
#pragma once

#include "engine/core_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra {

inline constexpr std::string_view kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

enum class SdpDirection { SendRecv, SendOnly, RecvOnly, Inactive };

struct OfferMediaSection {
    std::string media;  // "video", "audio", "application", ...
    std::size_t mline = 0;
    std::string mid;
    bool rejected = false;  // port 0
    SdpDirection direction = SdpDirection::SendRecv;
    std::optional<std::uint8_t> send_payload_type;  // H.264 (video) or Opus (audio) as described above
    std::optional<std::uint8_t> playout_delay_id;   // "a=extmap:<id> <kPlayoutDelayUri>", id 1..14
};

TextResult<> check_session_description(std::string_view sdp);

// Expects a text that passed check_session_description.
std::vector<OfferMediaSection> offer_media_sections(std::string_view sdp);

std::optional<std::string> bundle_tag(std::string_view sdp);

}  // namespace ovra
