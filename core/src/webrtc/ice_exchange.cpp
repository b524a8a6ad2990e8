/*
 * Carries ICE candidates between the peer connection and the viewer. An outgoing one is turned
 * into text in the connection's callback and sent from a spawned task, over signaling where
 * possible and otherwise as an event to the page. An incoming one is parsed into a candidate-init
 * record and given to the connection in the active slot. The viewer ID, signaling queue and active
 * session are shared state behind awaited locks, each held just long enough to test or copy the
 * value, so neither a send nor an add runs under one.
 */
#include "webrtc/ice_exchange.hpp"

#include "engine/json_text.hpp"
#include "signaling/messages.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace ovra {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <class J, class T>
J or_null(const std::optional<T>& v) {
    return v ? J(*v) : J(nullptr);
}

// nlohmann's message without its "[json.exception.…] " prefix.
std::string reader_text(const json::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at …" becomes "parse error at …". A text
    // without that shape is kept whole.
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos)
        what.remove_prefix(end + 2);
    return std::string(what);
}

std::string type_name(const json& v) { return v.type_name(); }

}  // namespace

std::string candidate_json_text(const IceCandidateInit& c) {
    json j = json::object();
    j["candidate"] = c.candidate;
    // The default json type sorts its keys, so the output order doesn't depend on these lines:
    // "sdpMLineIndex" precedes "sdpMid" because 'L' sorts before 'i'.
    j["sdpMLineIndex"] = or_null<json>(c.sdp_mline_index);
    j["sdpMid"] = or_null<json>(c.sdp_mid);
    return j.dump();
}

std::string candidate_event_payload(const IceCandidateInit& c) {
    // ordered_json writes keys in the order they are inserted, so here the order of the
    // assignments is the order in the payload.
    ordered_json j = ordered_json::object();
    j["candidate"] = c.candidate;
    j["sdpMid"] = or_null<ordered_json>(c.sdp_mid);
    j["sdpMLineIndex"] = or_null<ordered_json>(c.sdp_mline_index);
    j["usernameFragment"] = or_null<ordered_json>(c.username_fragment);
    // The replace handler puts U+FFFD in place of bytes that are not UTF-8, where the default one
    // would throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

PeerConnection::LocalCandidateHandler on_local_ice_candidate(App& app, std::string viewer) {
    // The handler keeps a reference to the app, which must outlive it, but its own copy of the
    // viewer ID.
    return [&app, viewer = std::move(viewer)](std::optional<IceCandidateInit> c) {
        if (!c) return;  // gathering has ended: the viewer gets no end-of-candidates marker
        std::string text = candidate_json_text(*c);
        // The viewer ID is copied, not moved, because the handler runs again for the next
        // candidate. The text is made first, since the candidate is moved away here.
        app.runtime().spawn(forward_local_ice_candidate(app, viewer, std::move(text), std::move(*c)));
    };
}

// The parameters are taken by value because the task goes on after the callback that started it
// has returned.
Task<void> forward_local_ice_candidate(App& app, std::string viewer, std::string candidate_json, IceCandidateInit candidate) {
    auto& state = app.state();
    {
        auto id = co_await state.viewer_id->lock();
        if (id->empty()) viewer.clear();  // forgotten since the session was built
    }
    std::optional<SignalingSender> sender;
    {
        auto slot = co_await state.signaling_queue.lock();
        // Copying the sender lets the slot be unlocked before the send is awaited.
        sender = *slot;
    }
    if (!viewer.empty() && sender) {
        // A failed send does not end the task: it falls through to the page event, so the
        // candidate still goes out once.
        const auto sent = co_await sender->send(ice_message(candidate_json, viewer));
        if (sent) {
            std::cout << "Native 信令已發送本機 ICE Candidate 至 " << viewer << std::endl;
            co_return;
        }
    }
    app.emit_event(kIceCandidateEvent, candidate_event_payload(candidate));
}

TextResult<IceCandidateInit> parse_candidate_init(std::string_view json_text) {
    // Before the reader: a value nested deep enough would exhaust the stack wherever it is copied or
    // written, and the reader would stop at a NUL as if the text ended there.
    if (auto fault = json_text_fault(json_text)) return std::unexpected(std::string(*fault));
    json v;
    try {
        v = json::parse(json_text);
    } catch (const json::exception& e) {
        return std::unexpected(reader_text(e));
    }
    if (!v.is_object()) return std::unexpected("invalid type: " + type_name(v) + ", expected struct RTCIceCandidateInit");
    IceCandidateInit c;
    auto it = v.find("candidate");
    if (it == v.end()) return std::unexpected(std::string("missing field `candidate`"));
    if (!it->is_string()) return std::unexpected("invalid type: " + type_name(*it) + ", expected a string");
    c.candidate = it->get<std::string>();
    for (auto [key, dst] : {std::pair{"sdpMid", &c.sdp_mid}, std::pair{"usernameFragment", &c.username_fragment}}) {
        auto f = v.find(key);
        if (f == v.end() || f->is_null()) continue;
        if (!f->is_string()) return std::unexpected("invalid type: " + type_name(*f) + ", expected a string");
        *dst = f->get<std::string>();
    }
    if (auto f = v.find("sdpMLineIndex"); f != v.end() && !f->is_null()) {
        // A rejected value is named by its kind only, never written back.
        if (!f->is_number_integer()) return std::unexpected("invalid type: " + type_name(*f) + ", expected u16");
        // The reader stores non-negative integers as unsigned and negative ones as signed, so each
        // is compared in its own type: 65535 passes, 65536 and -1 are refused.
        const bool in_range = f->is_number_unsigned() ? f->get<std::uint64_t>() <= 65535
                                                      : f->get<std::int64_t>() >= 0 && f->get<std::int64_t>() <= 65535;
        if (!in_range)
            return std::unexpected(std::string("invalid value: integer out of range, expected u16"));
        c.sdp_mline_index = std::uint16_t(f->get<std::int64_t>());
    }
    return c;
}

Task<TextResult<>> add_ice_candidate_to_native(App& app, std::string candidate_str) {
    if (candidate_str.empty() || candidate_str == "null") co_return TextResult<>{};
    std::shared_ptr<PeerConnection> pc;
    {
        auto slot = co_await app.state().active_session.lock();
        // The copied shared_ptr keeps the connection alive through the add, even if another
        // session takes the slot meanwhile.
        if (*slot) pc = **slot;
    }
    // Tested before the text is parsed, so without a session even malformed JSON gets this answer.
    if (!pc) co_return std::unexpected(std::string("PeerConnection 尚未建立"));
    auto init = parse_candidate_init(candidate_str);
    if (!init) co_return std::unexpected("JSON 解析失敗: " + init.error());
    if (auto added = pc->add_ice_candidate(*init); !added) co_return std::unexpected(added.error());
    std::cout << "已成功加入遠端 ICE Candidate" << std::endl;
    co_return TextResult<>{};
}

}  // namespace ovra
