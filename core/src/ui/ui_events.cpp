/*
 * Converts signaling events into the name and JSON payload of UI events. ui_event_for handles log
 * and status texts itself and passes the rest to signaling_message_text, which visits the event
 * with MessageObject to build a JSON object. An empty optional travels back through the same calls
 * and means that the event has no UI form.
 */
#include "ui/ui_events.hpp"

#include <nlohmann/json.hpp>

namespace ovra {

namespace {

using nlohmann::json;

// Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
// handler would throw on text received from outside.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// An absent value becomes null, so the key is still present in the object.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// std::visit needs an overload for each alternative of SignalingEvent, so a new event type does
// not compile until its form is decided here.
struct MessageObject {
    std::optional<json> operator()(const event::Offer& m) const {
        return json{{"pin", m.pin}, {"sdp", m.sdp}, {"sessionId", opt(m.session_id)}, {"source", m.source},
                    {"type", "offer"}};
    }
    std::optional<json> operator()(const event::Answer& m) const {
        return json{{"sdp", m.sdp}, {"sessionId", opt(m.session_id)}, {"source", m.source}, {"type", "answer"}};
    }
    std::optional<json> operator()(const event::Ice& m) const {
        return json{{"candidate", m.candidate}, {"sessionId", opt(m.session_id)}, {"source", m.source},
                    {"type", "ice"}};
    }
    std::optional<json> operator()(const event::Error& m) const {
        return json{{"message", m.message}, {"type", "error"}};
    }
    std::optional<json> operator()(const event::CustomRequestLogs& m) const {
        return json{{"source", m.source}, {"target", m.target}, {"type", "custom_request_logs"}};
    }
    std::optional<json> operator()(const event::LoginRequired& m) const {
        return json{{"platform", opt(m.platform)}, {"reason", m.reason}, {"source", m.source},
                    {"type", "login_required"}};
    }
    std::optional<json> operator()(const event::LoginResult& m) const {
        return json{{"message", m.message}, {"sessionId", opt(m.session_id)}, {"source", m.source},
                    {"success", m.success}, {"type", "login_result"}};
    }
    // These three have no message object: ui_event_for gives Log and Status their own events, and
    // LoginInput ends up with none.
    std::optional<json> operator()(const event::Log&) const { return std::nullopt; }
    std::optional<json> operator()(const event::Status&) const { return std::nullopt; }
    std::optional<json> operator()(const event::LoginInput&) const { return std::nullopt; }
};

}  // namespace

std::string json_string(std::string_view text) { return dump(json(std::string(text))); }

std::optional<std::string> signaling_message_text(const SignalingEvent& e) {
    auto obj = std::visit(MessageObject{}, e);
    if (!obj) return std::nullopt;
    return dump(*obj);
}

std::optional<UiEvent> ui_event_for(const SignalingEvent& e) {
    if (auto* log = std::get_if<event::Log>(&e)) return UiEvent{kSignalingLogEvent, json_string(log->text)};
    if (auto* st = std::get_if<event::Status>(&e)) return UiEvent{kSignalingStatusEvent, json_string(st->text)};
    // The message is encoded twice: the payload is a JSON string whose content is itself JSON
    // text. An object {"type":"error"} is sent as "{\"type\":\"error\"}", so a listener that
    // decodes the payload gets text and must parse it again.
    if (auto text = signaling_message_text(e)) return UiEvent{kSignalingMessageEvent, json_string(*text)};
    return std::nullopt;
}

}  // namespace ovra
