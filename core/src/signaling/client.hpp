// The signaling client: keeps the host logged in on the signaling server.
// - signaling_task runs until its abort signal fires (or its sender is dropped). Per attempt it
//   publishes "connecting", opens the WebSocket under a 15 s limit, writes `login` as the first frame,
//   publishes "online" and relays: received messages become bus events (an offer that names another
//   device as its target is dropped), texts from the outgoing queue go out through the forwarder, a ping goes out at once and every 30 s. A lost connection publishes
//   "offline" and the task retries after 5, 10, 20, 40, 60, 60 ... s (back to 5 whenever a socket
//   opens). A connection whose server leaves a ping unanswered for half an interval counts as lost
//   (a half-open connection would otherwise look online for ever). A received message longer than
//   kMaxSignalingMessageBytes is read to its end and dropped; the connection stays. A log request
//   is published only while a session runs with its sender as the viewer. The abort signal is
//   looked at before each attempt, after a socket opens (an aborted task never logs in) and while
//   connected.
// - Log texts are published as Log events; the only printed line is the exit line on standard output.
// - Everything of one task (its connections, read and write tasks, forwarder) runs on the executor it
//   is started on, which must run one handler at a time: spawn_signaling_task starts each task on a
//   strand of the engine runtime.
#pragma once

#include "engine/async_mutex.hpp"
#include "engine/channel.hpp"
#include "engine/engine_state.hpp"
#include "signaling/config.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ovra {

using AbortReceiver = Channel<std::monostate>::Receiver;
using SignalingReceiver = Channel<std::string>::Receiver;

inline constexpr std::size_t kConnectionWriteQueueCapacity = 32;

// The largest message the client takes from the server. The largest thing the protocol carries is an
// offer: a few KiB of SDP, tens of KiB with many candidates and codecs; a quarter of a MiB leaves
// room for several times that, while a stranger's flood of larger messages (the WebSocket layer's own
// limit is 16 MiB) no longer reaches the event bus, the page or its log.
inline constexpr std::size_t kMaxSignalingMessageBytes = 256 * 1024;

// The current connection's write queue, empty while no connection is logged in.
using ConnectionWriterSlot = Guarded<std::optional<Channel<std::string>::Sender>>;

void spawn_signaling_task(const asio::any_io_executor& runtime, std::shared_ptr<EngineState> state,
                          std::string device_id, AbortReceiver abort, SignalingReceiver outgoing,
                          SignalingConfig config);

Task<void> signaling_task(std::shared_ptr<EngineState> state, std::string device_id, AbortReceiver abort,
                          SignalingReceiver outgoing, SignalingConfig config);

// Moves texts from the outgoing queue to the logged-in connection's write queue (waiting for room);
// a text taken while no connection is logged in, or whose connection is gone, is dropped. Ends when
// the outgoing queue has ended and is drained.
Task<void> forward_outgoing_signaling(SignalingReceiver outgoing, std::shared_ptr<ConnectionWriterSlot> slot);

}  // namespace ovra
