// The text of a remote ICE candidate as the host accepts it: "candidate:" (optional) followed by the
// attribute value of RFC 8839 section 5.1, fields split by single spaces: foundation, component id,
// transport (udp or tcp, any case), priority, address (an IP address or a ".local" name), port,
// "typ" and the candidate type (host, srflx, prflx or relay), then optional pairs (raddr/rport and
// extensions such as generation, ufrag, network-id). The stack itself drops a candidate it cannot
// read without a word, so what it would drop is refused here. Empty means the remote side has no
// more candidates.
#pragma once

#include "engine/core_error.hpp"

#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::size_t kMaxCandidateText = 1024;

// The candidate with its "candidate:" prefix, or why it is refused.
TextResult<std::string> check_candidate_text(std::string_view text);

}  // namespace ovra
