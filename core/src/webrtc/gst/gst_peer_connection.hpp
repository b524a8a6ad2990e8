// GstPeerConnection: the PeerConnection over one GStreamer pipeline holding a webrtcbin (ICE by
// libnice, BUNDLE of every section, DTLS, SRTP, SCTP). What the stack lacks or gets wrong is done here:
// - Tracks are appsrc ! payloader ! queue chains. Applying the offer pairs them with the offer's
//   sections by kind and order, sets the payload type the offer gives (H.264 packetization-mode=1,
//   Opus) on the payloader and in the transceiver's codec preferences, sends only, and asks for NACK
//   retransmission on video. The preferences also carry the chain's SSRC, so the answer lists every
//   track's a=ssrc before any sample has flowed; the returned answer names each track by its id.
// - Descriptions and candidates are checked here before the stack sees them. A candidate names its
//   section by sdpMid (when it names one) or sdpMLineIndex. In a bundled session only the candidates
//   of the bundle's tag section (or of no section) reach the one transport; those of the other
//   sections are accepted and dropped, as the peer drops their transports on our answer.
// - States reach the handlers through event queues on the engine runtime; the stack's threads never
//   run application code. close() closes the channels (waiting up to 500 ms for them to close, so
//   the viewer sees it), ends the DTLS association with its close_notify (the viewer's DTLS
//   transport reports "closed" at once; its connection state still waits for its ICE checks to go
//   unanswered, as W3C counts a closed DTLS transport like a connected one), stops the pipeline on a
//   blocking thread and reports Closed itself; a connection let go without close() reports Closed too. Every queued state reaches the handlers,
//   also when the connection is let go right after.
// - The ICE state comes from libnice's component states (nice_ice_state.hpp). The peer is judged by
//   ICE consent: libnice's keepalives are binding requests that must be answered, and a component
//   that gets no answer for libnice's keepalive time-out (50 s) fails. The connection counts as
//   failed (peer state Failed) when its ICE fails, when the pipeline reports an error (its SCTP
//   association broke), or when it has not come up within its set-up limit.
#pragma once

#include "engine/runtime.hpp"
#include "webrtc/ice_servers.hpp"
#include "webrtc/peer_connection.hpp"

#include <chrono>
#include <memory>

namespace ovra::gst {

// The stack's elements the layer needs; nullopt when all are installed, else the missing one.
std::optional<std::string> missing_element();

// Loads the stack ahead of the first connection: its plugin registry (seconds on a cold cache), each
// element's plugin, and the process's DTLS certificate (made when the first DTLS element is made, up
// to a second of key generation). Thread-safe; later calls only repeat the cheap part.
void preload();

// A new connection in the playing state, gathering on `local_addresses` when given, failed when it
// has not come up within `setup_limit` of being made.
TextResult<std::shared_ptr<PeerConnection>> create_peer_connection(Runtime& runtime, const StackIceConfig& ice,
                                                                   const std::vector<std::string>& local_addresses,
                                                                   std::chrono::milliseconds setup_limit);

}  // namespace ovra::gst
