// Parses the JSON text of a call's arguments. Same result as a plain parse, except that an array
// whose elements are all integers 0..255 is held as a binary value (one byte per element instead of
// a JSON value each), so a large byte array costs its size once. read_args treats such a value
// exactly as the array it came from. A text that is not JSON gives a discarded value.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace ovra::commands {

nlohmann::json parse_call_args(std::string_view text);

// The plain JSON array for a binary value (other values are returned unchanged).
nlohmann::json expand_byte_array(const nlohmann::json& value);

}  // namespace ovra::commands
