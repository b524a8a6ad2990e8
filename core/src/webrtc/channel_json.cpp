#include "webrtc/channel_json.hpp"

namespace ovra {
namespace {

// Deepest nesting of arrays and objects outside strings; stops counting once past `limit`.
bool nested_deeper_than(std::span<const std::uint8_t> bytes, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const std::uint8_t b : bytes) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (b == '\\') {
                escaped = true;
            } else if (b == '"') {
                in_string = false;
            }
            continue;
        }
        if (b == '"') {
            in_string = true;
        } else if (b == '[' || b == '{') {
            if (++depth > limit) return true;
        } else if ((b == ']' || b == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<nlohmann::json> read_channel_message(std::span<const std::uint8_t> bytes) {
    if (nested_deeper_than(bytes, kMaxChannelMessageDepth)) return std::nullopt;
    // The parser checks UTF-8 itself: a byte outside a string is a syntax error, and strings must
    // hold well-formed sequences.
    auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string_view> message_type(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    auto it = message.find("type");
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

std::string channel_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ovra
