/*
 * Feeds the app's event sink from two receivers, each drained by its own loop in arrival order,
 * with login inputs branching off to a hook before any conversion to a UI event.
 */
#include "ui/event_pump.hpp"

#include "lock_screen/login_input.hpp"
#include "ui/ui_events.hpp"

#include <cstdio>
#include <string>

namespace ovra {

void start_lock_screen_login(App& app, event::LoginInput input) {
    // Runs as a task of its own, because the pump receives nothing more until the hook returns.
    app.runtime().spawn(handle_login_input(app, std::move(input), lock_screen_facilities()));
}

Task<void> signaling_event_pump(App& app, Broadcast<SignalingEvent>::Receiver rx, LoginHook on_login_input) {
    for (;;) {
        auto next = co_await rx.recv();
        if (!next) {
            if (auto* lag = std::get_if<Lagged>(&next.error())) {
                const std::string line =
                    "[Native] UI event pump fell behind: " + std::to_string(lag->missed) + " events dropped\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
                continue;
            }
            co_return;  // the bus closed
        }
        // Without a hook the input is dropped; either way it never reaches ui_event_for.
        if (auto* login = std::get_if<event::LoginInput>(&*next)) {
            if (on_login_input) on_login_input(app, std::move(*login));
            continue;
        }
        if (auto ui = ui_event_for(*next)) app.emit_event(ui->name, std::move(ui->payload_json));
    }
}

Task<void> forward_video_status(App& app, Channel<std::string>::Receiver statuses) {
    while (auto line = co_await statuses.recv()) app.emit_event(kVideoStatusEvent, json_string(*line));
}

}  // namespace ovra
