// Signaling settings: the endpoint URL (built-in "wss://<OVRA_SIGNALING_HOST>/ws", overridden by the
// environment variable OVRA_SIGNALING_URL) and the length of one second of the client's timers
// (back-off, the 15 s opening limit, the 30 s ping). Tests shorten the second, either by passing a
// config or through OVRA_SIGNALING_TIME_UNIT_MS; the log texts always name the nominal seconds.
#pragma once

#include <chrono>
#include <string>

namespace ovra {

std::string default_signaling_url();

struct SignalingConfig {
    std::string url = default_signaling_url();
    std::chrono::steady_clock::duration second = std::chrono::seconds(1);

    // The built-in values with the environment's overrides applied.
    static SignalingConfig from_environment();
};

}  // namespace ovra
