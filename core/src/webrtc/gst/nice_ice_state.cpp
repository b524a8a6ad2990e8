/*
 * Folds the components' ICE states into one for the connection. Each update rewrites the entry of
 * the component it names, then scans the whole table from the worst state to the best, so the
 * result also rests on what the other components last reported.
 */
#include "webrtc/gst/nice_ice_state.hpp"

#include <algorithm>

namespace ovra::gst {

IceConnectionState NiceIceState::update(unsigned stream, unsigned component, NiceComponentState state) {
    Component& c = components_[{stream, component}];
    switch (state) {
        case NiceComponentState::Disconnected:
        case NiceComponentState::Gathering:
            // was_up is never cleared, not even by a failure, so a component that once connected
            // can't read as New again.
            c.state = c.was_up ? IceConnectionState::Disconnected : IceConnectionState::New;
            break;
        case NiceComponentState::Connecting:
            c.state = c.was_up ? IceConnectionState::Disconnected : IceConnectionState::Checking;
            break;
        case NiceComponentState::Connected:
            c.state = IceConnectionState::Connected;
            c.was_up = true;
            break;
        case NiceComponentState::Ready:
            c.state = IceConnectionState::Completed;
            c.was_up = true;
            break;
        case NiceComponentState::Failed: c.state = IceConnectionState::Failed; break;
    }
    auto any = [&](auto... states) {
        return std::ranges::any_of(components_, [&](const auto& e) { return ((e.second.state == states) || ...); });
    };
    auto all = [&](IceConnectionState s) {
        return std::ranges::all_of(components_, [&](const auto& e) { return e.second.state == s; });
    };
    if (any(IceConnectionState::Failed)) return IceConnectionState::Failed;
    if (any(IceConnectionState::Disconnected)) return IceConnectionState::Disconnected;
    // Must precede the next test: two New components give New, but one New and one Connected give
    // Checking. The table is never empty here, since the lookup above creates a missing entry.
    if (all(IceConnectionState::New)) return IceConnectionState::New;
    if (any(IceConnectionState::New, IceConnectionState::Checking)) return IceConnectionState::Checking;
    if (all(IceConnectionState::Completed)) return IceConnectionState::Completed;
    return IceConnectionState::Connected;
}

}  // namespace ovra::gst
