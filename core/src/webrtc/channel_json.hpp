// The JSON text messages of a session's "system-control" and "clipboard" channels.
// - read_channel_message(bytes): the message's JSON value, or nullopt when the bytes are not UTF-8,
//   not exactly one JSON value, hold a raw NUL byte or nest deeper than kMaxChannelMessageDepth
//   (engine/json_text.hpp). Handlers drop such messages.
// - message_type(value): the "type" member when the value is an object and that member is a string.
// - channel_text(value): compact JSON, object keys in ascending byte order, `/` and non-ASCII kept
//   as they are, invalid UTF-8 in strings replaced.
#pragma once

#include "engine/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::size_t kMaxChannelMessageDepth = kMaxJsonDepth;

std::optional<nlohmann::json> read_channel_message(std::span<const std::uint8_t> bytes);

std::optional<std::string_view> message_type(const nlohmann::json& message);

std::string channel_text(const nlohmann::json& value);

}  // namespace ovra
