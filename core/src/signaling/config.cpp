/*
 * Builds the signaling settings from compiled-in defaults, then lets environment variables replace
 * them one by one.
 */
#include "signaling/config.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#ifndef OVRA_SIGNALING_HOST
#error "OVRA_SIGNALING_HOST must be defined by the build"
#endif

namespace ovra {

std::string default_signaling_url() { return std::string("wss://") + OVRA_SIGNALING_HOST + "/ws"; }

SignalingConfig SignalingConfig::from_environment() {
    SignalingConfig config;
    // A variable set to an empty text counts as unset.
    if (const char* url = std::getenv("OVRA_SIGNALING_URL"); url && *url) config.url = url;
    if (const char* unit = std::getenv("OVRA_SIGNALING_TIME_UNIT_MS"); unit && *unit) {
        const std::string_view text(unit);
        unsigned ms = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
        // The whole text must be a positive number: "250" makes a second last 250 ms, while
        // "250ms", "0" or an overflowing value leaves the default.
        if (ec == std::errc{} && end == text.data() + text.size() && ms > 0) {
            config.second = std::chrono::milliseconds(ms);
        }
    }
    return config;
}

}  // namespace ovra
