// The link's figures in one webrtcbin statistics report (the "get-stats" reply: one field per entry,
// each a structure with its "type" and "id").
// - video: the remote-inbound-rtp entry of the first of `video_ssrcs` that has one.
// - relayed: read from the candidate-pair entry (webrtcbin 1.22 reports the selected pair alone) and
//   the two candidate entries it names by id: true when either candidate's "candidate-type" is
//   "relay"; nullopt while there is no pair or a named candidate is missing. Candidates are found by
//   id, not by entry type: 1.22 files the local candidate as a remote one and the other way round.
#pragma once

#include "webrtc/peer_connection.hpp"

#include <gst/gst.h>

#include <cstdint>
#include <span>

namespace ovra::gst {

LinkReport read_link_report(const GstStructure* stats, std::span<const std::uint32_t> video_ssrcs);

}  // namespace ovra::gst
