// The ICE connection state of a webrtcbin connection, made from libnice's component states: the
// agent's "component-state-changed" is the one ICE signal that webrtcbin 1.22 passes on (its own
// "ice-connection-state" stays "new" for ever).
// - Per component: disconnected and gathering read as new, connecting as checking, connected as
//   connected, ready (pair selection final) as completed, failed as failed. A component that was up
//   and goes back to connecting or disconnected (its selected pair stopped answering and libnice
//   looks for another) reads as disconnected.
// - The connection's state over its components, as W3C aggregates transports: failed if any is,
//   else disconnected if any is, else new if all are, else checking if any is new or checking, else
//   completed if all are, else connected.
// Not thread-safe: the connection updates it under its own lock.
#pragma once

#include "webrtc/peer_connection.hpp"

#include <map>
#include <utility>

namespace ovra::gst {

// libnice's NiceComponentState, in its order.
enum class NiceComponentState { Disconnected, Gathering, Connecting, Connected, Ready, Failed };

class NiceIceState {
public:
    // Records one component's new state; returns the connection's state after it.
    IceConnectionState update(unsigned stream, unsigned component, NiceComponentState state);

private:
    struct Component {
        IceConnectionState state = IceConnectionState::New;
        bool was_up = false;
    };
    std::map<std::pair<unsigned, unsigned>, Component> components_;
};

}  // namespace ovra::gst
