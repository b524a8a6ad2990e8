// EngineState: everything that outlives one command, made once at start-up and shared for the whole
// run. Each slot is guarded by its own async lock; flags are atomics. Only three lock pairs are ever
// held together, always in this order: signaling_abort then signaling_queue; link_stats then
// quality_target; active_session then active_input. The event bus (capacity 512) starts with no
// subscriber.
#pragma once

#include "engine/broadcast.hpp"
#include "engine/channel.hpp"
#include "engine/link_quality.hpp"
#include "engine/signaling_event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ovra {

class PeerConnection;  // webrtc: one answering session, recognised by pointer identity
class DataChannel;     // webrtc
class FileReceiver;    // file_transfer
class InputSession;    // input: the keys and buttons one viewer holds

using HostSession = std::shared_ptr<PeerConnection>;
using SignalingSender = Channel<std::string>::Sender;
using AbortSender = Channel<std::monostate>::Sender;

inline constexpr std::size_t kEventBusCapacity = 512;
inline constexpr std::size_t kSignalingQueueCapacity = 100;

struct EngineState {
    LinkQualityState link_quality;
    std::shared_ptr<Guarded<std::string>> pin = std::make_shared<Guarded<std::string>>("------");
    std::shared_ptr<Guarded<std::string>> viewer_id = std::make_shared<Guarded<std::string>>();
    std::shared_ptr<std::atomic<bool>> capture_active = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Broadcast<SignalingEvent>> event_bus =
        std::make_shared<Broadcast<SignalingEvent>>(kEventBusCapacity);
    Guarded<std::optional<HostSession>> active_session;
    // The input of the session put into active_session last; replaced with it, under its lock.
    Guarded<std::shared_ptr<InputSession>> active_input;
    Guarded<std::shared_ptr<DataChannel>> legacy_file_channel;
    Guarded<std::shared_ptr<DataChannel>> file_control_channel;
    Guarded<std::vector<std::shared_ptr<DataChannel>>> file_data_lanes;
    Guarded<std::shared_ptr<FileReceiver>> file_receiver;
    Guarded<std::unordered_map<std::string, std::uint64_t>> resume_offsets;
    Guarded<std::unordered_set<std::string>> completed_sends;
    Guarded<std::unordered_set<std::string>> active_sends;
    Guarded<std::unordered_set<std::string>> cancelled_sends;
    Guarded<std::optional<SignalingSender>> signaling_queue;
    Guarded<std::optional<AbortSender>> signaling_abort;
};

inline std::shared_ptr<EngineState> new_engine_state() { return std::make_shared<EngineState>(); }

inline Broadcast<SignalingEvent>::Receiver subscribe_engine_events(EngineState& s) {
    return s.event_bus->subscribe();
}

// Publishes on the bus; never waits; dropped silently when nobody listens.
inline void emit_engine_event(EngineState& s, SignalingEvent e) { s.event_bus->publish(std::move(e)); }

}  // namespace ovra
