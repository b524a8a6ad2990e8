/*
 * Turns peer and ICE state changes of one connection into changes of the session's running flag,
 * the shared capture flag, the held input and the viewer ID. The two public factories bind a
 * session's data into handlers that run peer_state_changed or ice_state_changed for each change.
 * Both compare the connection with the active-session slot, because an old connection can still
 * report states after a new one has taken over and must not stop the new one's capture. Only the
 * peer path closes the connection and ends the input; the ICE path just sets flags.
 */
#include "webrtc/connection_state_rules.hpp"

#include "input/input_handlers.hpp"
#include "ui/ui_events.hpp"

#include <iostream>

namespace ovra {

namespace {

void line(std::string_view text) { std::cout << text << std::endl; }

std::string name(PeerConnectionState s) { return std::string(peer_state_log_name(s)); }
std::string name(IceConnectionState s) { return std::string(ice_state_log_name(s)); }

// A failed session's viewer is gone: its ID no longer names the target of host candidates, unless a
// newer build has written another meanwhile.
Task<void> forget_viewer(EngineState& state, const std::string& viewer) {
    // Comparison and clearing happen under one lock, so an ID written by a newer session cannot
    // slip in between and be erased.
    auto id = co_await state.viewer_id->lock();
    if (*id == viewer) id->clear();
}

Task<void> peer_state_changed(App& app, std::weak_ptr<PeerConnection> weak, std::shared_ptr<std::atomic<bool>> running,
                              std::shared_ptr<InputSession> input, std::optional<std::string> viewer,
                              PeerConnectionState s) {
    // Emitted before the first await, so the page hears of the change without waiting for the slot
    // lock or the input release.
    app.emit_event(kWebRtcStateEvent, json_string(peer_state_text(s)));
    const bool ended = s == PeerConnectionState::Failed || s == PeerConnectionState::Closed;
    // Read before the close below can take the connection out of the active slot.
    bool current = false;
    if (ended) current = co_await is_current_session(app.state(), weak);
    if (ended) {
        running->store(false);
        // The close first: ending the input below waits for the injection thread, which may be busy
        // with a long text.
        if (s == PeerConnectionState::Failed) {
            // The task takes over the strong reference and keeps the connection alive until its
            // close has finished. If the connection has already expired there is nothing to close.
            // A Closed state needs no such task.
            if (auto pc = weak.lock()) app.runtime().spawn(close_peer_connection_task(std::move(pc)));
        }
        // Keys and buttons the viewer held when the session ended would otherwise stay down. A replaced
        // session's went when it was replaced: the keys held now are its successor's viewer's.
        const bool replaced = co_await is_replaced_session(app.state(), weak);
        // Tests "not replaced" rather than `current`: with an empty slot both is_current_session
        // and is_replaced_session return false, and the viewer's keys must still be released.
        if (!replaced) co_await end_input_session(input);
    }
    switch (s) {
        case PeerConnectionState::Unspecified:
        case PeerConnectionState::New:
        case PeerConnectionState::Connecting:
            line("WebRTC 狀態變更: " + name(s) + "，等待 ICE/DTLS 穩定，不改變影像擷取狀態");
            break;
        case PeerConnectionState::Connected:
            // Set without asking whether the session is current, unlike the ICE handler, which
            // returns early for other sessions.
            app.state().capture_active->store(true);
            line("WebRTC 狀態變更: " + name(s) + ", 是否活躍: true");
            break;
        case PeerConnectionState::Disconnected:
            line("WebRTC 狀態變更: " + name(s) + "，視為暫時抖動，保持影像擷取活躍");
            break;
        case PeerConnectionState::Failed:
        case PeerConnectionState::Closed: {
            // Uses the answer taken before the close was started. Clearing the flag for a session
            // that is not current would stop the capture of the one that took its place.
            if (current) {
                app.state().capture_active->store(false);
                // Only a failure forgets the viewer; a Closed state leaves the ID as it is, and so
                // does a session built without one.
                if (s == PeerConnectionState::Failed && viewer) co_await forget_viewer(app.state(), *viewer);
                line("WebRTC 狀態變更: " + name(s) + ", 是否活躍: false（當前 session）");
            } else {
                line("WebRTC 狀態變更: " + name(s) + "（舊/非當前 session，忽略不影響活躍旗標）");
            }
            break;
        }
    }
}

Task<void> ice_state_changed(App& app, std::weak_ptr<PeerConnection> weak, std::shared_ptr<std::atomic<bool>> running,
                             IceConnectionState s) {
    // Checked before anything else, so a late ICE state of an old connection changes neither flag,
    // not even that session's own running flag.
    const bool current = co_await is_current_session(app.state(), weak);
    if (!current) {
        line("ICE 狀態變更: " + name(s) + "（舊/非當前 session，忽略）");
        co_return;
    }
    switch (s) {
        // These states print nothing, whereas the peer handler logs its early states.
        case IceConnectionState::Unspecified:
        case IceConnectionState::New:
        case IceConnectionState::Checking: break;
        case IceConnectionState::Connected:
        case IceConnectionState::Completed:
            app.state().capture_active->store(true);
            line("ICE 狀態變更: " + name(s) + ", 是否活躍: true");
            break;
        case IceConnectionState::Disconnected:
            line("ICE 狀態變更: " + name(s) + "，視為暫時抖動，保持影像擷取活躍");
            break;
        case IceConnectionState::Failed:
        case IceConnectionState::Closed:
            // Input release and closing are left to peer_state_changed, which does them when the
            // peer state itself fails or closes.
            running->store(false);
            app.state().capture_active->store(false);
            line("ICE 狀態變更: " + name(s) + ", 是否活躍: false");
            break;
    }
}

}  // namespace

Task<bool> is_current_session(EngineState& state, const std::weak_ptr<PeerConnection>& pc) {
    auto slot = co_await state.active_session.lock();
    // Two pointers share an owner when neither orders before the other. This compares identity
    // without locking `pc`, so no strong reference is made that could prolong the connection's
    // life.
    co_return slot->has_value() && !pc.owner_before(**slot) && !(*slot)->owner_before(pc);
}

Task<bool> is_replaced_session(EngineState& state, const std::weak_ptr<PeerConnection>& pc) {
    auto slot = co_await state.active_session.lock();
    // The reverse ordering test, but not the plain negation of is_current_session: if the slot
    // holds B, connection A is replaced and B is not, while an empty slot replaces nobody.
    co_return slot->has_value() && *slot && (pc.owner_before(**slot) || (*slot)->owner_before(pc));
}

PeerConnection::PeerStateHandler on_peer_state_change(App& app, const std::shared_ptr<PeerConnection>& pc,
                                                      std::shared_ptr<std::atomic<bool>> session_running,
                                                      std::shared_ptr<InputSession> input,
                                                      std::optional<std::string> viewer) {
    std::weak_ptr<PeerConnection> weak = pc;
    // The connection stores this handler, so it captures `weak` and not `pc`. `app` is captured by
    // reference and must outlive the connection.
    return [&app, weak, session_running, input, viewer](PeerConnectionState s) {
        return peer_state_changed(app, weak, session_running, input, viewer, s);
    };
}

PeerConnection::IceStateHandler on_ice_state_change(App& app, const std::shared_ptr<PeerConnection>& pc,
                                                    std::shared_ptr<std::atomic<bool>> session_running) {
    std::weak_ptr<PeerConnection> weak = pc;
    return [&app, weak, session_running](IceConnectionState s) { return ice_state_changed(app, weak, session_running, s); };
}

// Taking the pointer by value puts it in the coroutine frame, which keeps the connection alive
// while close() is awaited.
Task<void> close_peer_connection_task(std::shared_ptr<PeerConnection> pc) { (void)co_await pc->close(); }

}  // namespace ovra
