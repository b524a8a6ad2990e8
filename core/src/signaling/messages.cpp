#include "signaling/messages.hpp"

#include "engine/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace ovra {
namespace {

using nlohmann::json;

// The value of one top-level key, reduced to what the reader needs to know about it.
struct Nested {};
using TopValue = std::variant<std::nullptr_t, bool, std::string, Nested>;
using TopLevel = std::vector<std::pair<std::string, TopValue>>;

// Collects the keys of the top-level object in order, duplicates included. Nested containers are
// walked by the parser but only recorded as "something that is neither a string nor a boolean".
class TopLevelCollector final : public nlohmann::json_sax<json> {
public:
    TopLevel entries;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t) override { return value(Nested{}); }
    bool number_unsigned(number_unsigned_t) override { return value(Nested{}); }
    bool number_float(number_float_t, const string_t&) override { return value(Nested{}); }
    bool string(string_t& v) override { return value(std::move(v)); }
    bool binary(binary_t&) override { return value(Nested{}); }

    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(/*is_object=*/false); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ == 1) entries.emplace_back(std::move(k), nullptr);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        number_overflow = e.id == kNumberOverflow;
        return false;
    }

    // The parser refuses a number beyond the range of a double (out_of_range 406).
    static constexpr int kNumberOverflow = 406;
    bool number_overflow = false;

private:
    bool value(TopValue v) {
        if (depth_ == 0) return false;  // the root must be an object
        if (depth_ == 1) entries.back().second = std::move(v);
        return true;
    }
    bool open(bool is_object = true) {
        if (depth_ == 0 && !is_object) return false;
        if (depth_ == 1) entries.back().second = Nested{};
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

// Reads the listed keys of one variant; the first violation makes ok() false for good.
class Fields {
public:
    explicit Fields(const TopLevel& entries) : entries_(entries) {}
    bool ok() const noexcept { return ok_; }

    std::string text(std::string_view key) {
        auto v = optional_text(key);
        if (!v) ok_ = false;
        return v.value_or(std::string{});
    }

    std::optional<std::string> optional_text(std::string_view key) {
        const TopValue* v = find(key);
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return std::nullopt;
        if (auto* s = std::get_if<std::string>(v)) return *s;
        ok_ = false;
        return std::nullopt;
    }

    bool flag(std::string_view key) {
        const TopValue* v = find(key);
        if (auto* b = v ? std::get_if<bool>(v) : nullptr) return *b;
        ok_ = false;
        return false;
    }

private:
    // The single value of a listed key; a repeated listed key is a violation.
    const TopValue* find(std::string_view key) {
        const TopValue* found = nullptr;
        for (const auto& [k, v] : entries_) {
            if (k != key) continue;
            if (found) {
                ok_ = false;
                return nullptr;
            }
            found = &v;
        }
        return found;
    }

    const TopLevel& entries_;
    bool ok_ = true;
};

std::optional<IncomingMessage> read_variant(std::string_view type, Fields& f) {
    std::optional<IncomingMessage> m;
    if (type == "offer") {
        m = event::Offer{.source = f.text("source"), .pin = f.text("pin"), .sdp = f.text("sdp"),
                         .session_id = f.optional_text("sessionId"), .target = f.optional_text("target")};
    } else if (type == "answer") {
        m = event::Answer{.source = f.text("source"), .sdp = f.text("sdp"),
                          .session_id = f.optional_text("sessionId")};
    } else if (type == "ice") {
        m = event::Ice{.source = f.text("source"), .candidate = f.text("candidate"),
                       .session_id = f.optional_text("sessionId")};
    } else if (type == "error") {
        m = event::Error{.message = f.text("message")};
    } else if (type == "pong") {
        m = Pong{};
    } else if (type == "custom_request_logs") {
        m = event::CustomRequestLogs{.source = f.text("source"), .target = f.text("target")};
    } else if (type == "login_required") {
        m = event::LoginRequired{.source = f.text("source"), .reason = f.text("reason"),
                                 .platform = f.optional_text("platform")};
    } else if (type == "login_input") {
        m = event::LoginInput{.source = f.text("source"), .username = f.optional_text("username"),
                              .auth_password = f.text("authPassword"),
                              .login_password = f.text("loginPassword"),
                              .session_id = f.optional_text("sessionId")};
    } else if (type == "login_result") {
        m = event::LoginResult{.source = f.text("source"), .success = f.flag("success"),
                               .message = f.text("message"), .session_id = f.optional_text("sessionId")};
    }
    if (!f.ok()) return std::nullopt;
    return m;
}

// The length of the JSON number at the start of `s` (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?), or 0.
std::size_t number_length(std::string_view s) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    const auto digits = [&] {
        const std::size_t start = i;
        while (digit(i)) ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return 0;
    if (s[i] == '0') ++i;
    else digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

// `text` with every well-formed number outside strings replaced by 0. The reader never needs a
// number's value (no listed key takes one), so this keeps the text's meaning for the reader while
// sparing the parser numbers a double cannot hold. Malformed numbers stay as they are and fail.
std::string without_number_values(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\' && i + 1 < text.size()) {
                out.append(text.substr(i, 2));
                i += 2;
                continue;
            }
            in_string = c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t run = i;
            while (run < text.size() && std::string_view("0123456789+-.eE").find(text[run]) != std::string_view::npos) ++run;
            const auto token = text.substr(i, run - i);
            out += number_length(token) == token.size() ? std::string_view("0") : token;
            i = run;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string compact(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<IncomingMessage> read_incoming_message(std::string_view text) {
    // The parser would skip a byte-order mark; the frame must be the JSON value alone.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // It would also stop at a NUL as if the text ended there. Its reading never recurses into a
    // value, so the depth of one is no concern here.
    if (json_text_fault(text, std::numeric_limits<std::size_t>::max())) return std::nullopt;
    TopLevelCollector collector;
    if (!json::sax_parse(text, &collector, json::input_format_t::json, /*strict=*/true)) {
        if (!collector.number_overflow) return std::nullopt;
        collector = TopLevelCollector{};
        if (!json::sax_parse(without_number_values(text), &collector, json::input_format_t::json, /*strict=*/true)) {
            return std::nullopt;
        }
    }

    const std::string* type = nullptr;
    for (const auto& [k, v] : collector.entries) {
        if (k != "type") continue;
        if (type) return std::nullopt;  // "type" given twice
        type = std::get_if<std::string>(&v);
        if (!type) return std::nullopt;
    }
    if (!type) return std::nullopt;
    Fields fields(collector.entries);
    return read_variant(*type, fields);
}

std::string login_message(std::string_view device_id) {
    return compact(json{{"id", device_id}, {"type", "login"}});
}

bool meant_for_another_device(const IncomingMessage& message, std::string_view device_id) {
    const auto* offer = std::get_if<event::Offer>(&message);
    return offer && offer->target && *offer->target != device_id;
}

std::string ping_message() { return compact(json{{"type", "ping"}}); }

std::string ice_message(std::string_view candidate_json, std::string_view target) {
    return compact(json{{"candidate", candidate_json}, {"target", target}, {"type", "ice"}});
}

std::string login_result_message(std::string_view target, bool success, std::string_view message,
                                 const std::optional<std::string>& session_id) {
    return compact(json{{"message", message},
                        {"sessionId", session_id ? json(*session_id) : json(nullptr)},
                        {"success", success},
                        {"target", target},
                        {"type", "login_result"}});
}

}  // namespace ovra
