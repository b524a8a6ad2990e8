// SignalingEvent: what the signaling client publishes on the engine's event bus for the UI event
// pump. Message variants carry the fields of the received message unchanged.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace ovra {

namespace event {
struct Log { std::string text; };
struct Status { std::string text; };  // "connecting", "online" or "offline"
// An offer's `target` is the device its sender named (absent when the server left it out).
struct Offer { std::string source, pin, sdp; std::optional<std::string> session_id, target; };
struct Answer { std::string source, sdp; std::optional<std::string> session_id; };
struct Ice { std::string source, candidate; std::optional<std::string> session_id; };
struct Error { std::string message; };
struct CustomRequestLogs { std::string source, target; };
struct LoginRequired { std::string source, reason; std::optional<std::string> platform; };
struct LoginInput {
    std::string source;
    std::optional<std::string> username;
    std::string auth_password, login_password;
    std::optional<std::string> session_id;
};
struct LoginResult { std::string source; bool success = false; std::string message; std::optional<std::string> session_id; };
}  // namespace event

using SignalingEvent = std::variant<event::Log, event::Status, event::Offer, event::Answer, event::Ice, event::Error,
                                    event::CustomRequestLogs, event::LoginRequired, event::LoginInput,
                                    event::LoginResult>;

}  // namespace ovra
