// GstPeerConnection: the PeerConnection over one GStreamer pipeline holding a webrtcbin (ICE by
// libnice, BUNDLE of every section, DTLS, SRTP, SCTP). What the stack lacks or gets wrong is done here:
// - Tracks are appsrc ! payloader ! queue chains. Applying the offer pairs them with the offer's
//   sections by kind and order, sets the payload type the offer gives (H.264 packetization-mode=1,
//   Opus) on the payloader and in the transceiver's codec preferences, sends only, and asks for NACK
//   retransmission on video. The preferences also carry the chain's SSRC, so the answer lists every
//   track's a=ssrc before any sample has flowed; the returned answer names each track by its id.
// - Descriptions and candidates are checked here before the stack sees them.
// - States reach the handlers through event queues on the engine runtime; the stack's threads never
//   run application code. close() closes the channels (waiting up to 500 ms for them to close, so
//   the viewer sees it), stops the pipeline on a blocking thread and reports Closed itself; a
//   connection let go without close() reports Closed too. Every queued state reaches the handlers,
//   also when the connection is let go right after.
// - The viewer counts as gone (peer state Failed) when the pipeline reports an error (its SCTP
//   association broke) or when no data-channel message arrived for 15 s after the connection came up.
#pragma once

#include "engine/runtime.hpp"
#include "webrtc/ice_servers.hpp"
#include "webrtc/peer_connection.hpp"

#include <chrono>
#include <memory>

namespace ovra::gst {

inline constexpr std::chrono::seconds kViewerSilenceLimit{15};

// The stack's elements the layer needs; nullopt when all are installed, else the missing one.
std::optional<std::string> missing_element();

// Loads the stack ahead of the first connection: its plugin registry (seconds on a cold cache), each
// element's plugin, and the process's DTLS certificate (made when the first DTLS element is made, up
// to a second of key generation). Thread-safe; later calls only repeat the cheap part.
void preload();

// A new connection in the playing state, gathering on `local_addresses` when given.
TextResult<std::shared_ptr<PeerConnection>> create_peer_connection(Runtime& runtime, const StackIceConfig& ice,
                                                                   const std::vector<std::string>& local_addresses);

}  // namespace ovra::gst
