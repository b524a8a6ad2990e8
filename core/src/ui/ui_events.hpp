// UI events the host emits to the page, and the pure mapping from engine events to them.
// Payloads are JSON texts. A received signaling message becomes "native-signaling-message" whose
// payload is a JSON string holding the compact message object (keys in byte order, absent optional
// fields as null, "type" added).
#pragma once

#include "engine/signaling_event.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::string_view kSignalingLogEvent = "native-signaling-log";
inline constexpr std::string_view kSignalingStatusEvent = "native-signaling-status";
inline constexpr std::string_view kSignalingMessageEvent = "native-signaling-message";
inline constexpr std::string_view kVideoStatusEvent = "native-video-status";

// A text as a JSON string value (UTF-8 kept as is; invalid bytes replaced).
std::string json_string(std::string_view text);

// The compact JSON object of a received message; nullopt for Log, Status and LoginInput.
std::optional<std::string> signaling_message_text(const SignalingEvent& e);

struct UiEvent {
    std::string_view name;
    std::string payload_json;
    friend bool operator==(const UiEvent&, const UiEvent&) = default;
};

// What the pump emits for one engine event; nullopt for LoginInput (handled by the host itself).
std::optional<UiEvent> ui_event_for(const SignalingEvent& e);

}  // namespace ovra
