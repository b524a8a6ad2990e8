// ICE candidates of the answering session, both ways.
// - on_local_ice_candidate: the session's local-candidate handler. Each gathered candidate goes, in a
//   task of its own, to the session's own viewer (the ID its build was given, so a candidate never
//   reaches another session's viewer) as the host's "ice" signaling message (no session id) when the
//   session has a viewer, the shared viewer ID slot is not empty (a disconnect or a failure empties
//   it: the viewer is forgotten) and the signaling queue is there; otherwise (or when the queue has
//   closed) to the page as "native-ice-candidate". The end of gathering sends nothing.
// - add_ice_candidate_to_native: adds a candidate the viewer sent (JSON candidate-init text) to the
//   connection that is the active session when the call starts. "" and "null" are accepted and
//   ignored. Rejections: "PeerConnection 尚未建立", "JSON 解析失敗: <reader's text>", or the WebRTC
//   layer's own text.
#pragma once

#include "ui/app.hpp"
#include "webrtc/peer_connection.hpp"

#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::string_view kIceCandidateEvent = "native-ice-candidate";

// {"candidate":…,"sdpMLineIndex":…,"sdpMid":…}: keys in byte order, absent values null.
std::string candidate_json_text(const IceCandidateInit& c);

// {"candidate","sdpMid","sdpMLineIndex","usernameFragment"} in this order, absent values null.
std::string candidate_event_payload(const IceCandidateInit& c);

// `viewer`: the session's viewer ID (empty: none).
PeerConnection::LocalCandidateHandler on_local_ice_candidate(App& app, std::string viewer);

Task<void> forward_local_ice_candidate(App& app, std::string viewer, std::string candidate_json, IceCandidateInit candidate);

// The candidate-init record of a JSON text: "candidate" required; "sdpMid", "sdpMLineIndex",
// "usernameFragment" absent or null allowed; other keys ignored. Fails with the reader's text; a
// text with a raw NUL or nested too deeply (engine/json_text.hpp) is refused before it is read, and
// a rejected value is named by its kind, never written back.
TextResult<IceCandidateInit> parse_candidate_init(std::string_view json_text);

Task<TextResult<>> add_ice_candidate_to_native(App& app, std::string candidate_str);

}  // namespace ovra
