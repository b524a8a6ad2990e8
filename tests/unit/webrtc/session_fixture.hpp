// Helpers for the session tests: the active-session slot, viewer ID and signaling queue of a FakeApp
// read and set from outside the runtime, scoped environment settings, and polling for what other
// threads do (support/eventually.hpp).
#pragma once

#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/scoped_env.hpp"
#include "unit/engine/run_task.hpp"
#include "webrtc/peer_connection.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace ovra::test {

inline Task<void> put_active_session(EngineState& s, std::optional<HostSession> pc) {
    auto slot = co_await s.active_session.lock();
    *slot = std::move(pc);
}
inline Task<std::optional<HostSession>> read_active_session(EngineState& s) {
    auto slot = co_await s.active_session.lock();
    co_return *slot;
}
inline void set_active(FakeApp& app, std::optional<HostSession> pc) {
    run_task([&] { return put_active_session(app.state(), std::move(pc)); });
}
inline std::optional<HostSession> active(FakeApp& app) {
    return run_task([&] { return read_active_session(app.state()); });
}

inline Task<void> write_text(Guarded<std::string>& g, std::string v) { *co_await g.lock() = std::move(v); }
inline Task<std::string> read_text(Guarded<std::string>& g) { co_return *co_await g.lock(); }
inline void set_viewer(FakeApp& app, std::string id) { run_task([&] { return write_text(*app.state().viewer_id, std::move(id)); }); }
inline std::string viewer(FakeApp& app) { return run_task([&] { return read_text(*app.state().viewer_id); }); }

inline Task<void> put_signaling_queue(EngineState& s, SignalingSender tx) { *co_await s.signaling_queue.lock() = std::move(tx); }
inline void set_signaling_queue(FakeApp& app, SignalingSender tx) {
    run_task([&] { return put_signaling_queue(app.state(), tx); });
}

}  // namespace ovra::test
