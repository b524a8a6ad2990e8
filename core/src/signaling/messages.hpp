// Signaling messages as the host sees them.
// - read_incoming_message: strict reader of one text frame. It accepts exactly one JSON object whose
//   "type" (given once, a string) is one of the nine known types; each key listed for that type must
//   appear at most once and carry its JSON type (missing or null optional keys are absent); unknown
//   keys are skipped whatever they hold, numbers beyond a double's range included. The text is the
//   JSON value alone (a leading byte-order mark is not white space). Anything else yields nullopt and
//   the frame is dropped.
// - meant_for_another_device: an offer whose "target" names another device than the host's (a
//   server that delivers it anyway); the host does not answer it.
// - The writers build the host's own messages as compact JSON with keys in ascending byte order.
#pragma once

#include "engine/signaling_event.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovra {

struct Pong {
    friend bool operator==(const Pong&, const Pong&) = default;
};

using IncomingMessage = std::variant<event::Offer, event::Answer, event::Ice, event::Error, Pong,
                                     event::CustomRequestLogs, event::LoginRequired, event::LoginInput,
                                     event::LoginResult>;

std::optional<IncomingMessage> read_incoming_message(std::string_view text);

bool meant_for_another_device(const IncomingMessage& message, std::string_view device_id);

std::string login_message(std::string_view device_id);
std::string ping_message();
std::string ice_message(std::string_view candidate_json, std::string_view target);
std::string login_result_message(std::string_view target, bool success, std::string_view message,
                                 const std::optional<std::string>& session_id);

}  // namespace ovra
