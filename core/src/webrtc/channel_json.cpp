#include "webrtc/channel_json.hpp"

#include "engine/json_text.hpp"

namespace ovra {

std::optional<nlohmann::json> read_channel_message(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (json_text_fault(text, kMaxChannelMessageDepth)) return std::nullopt;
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
