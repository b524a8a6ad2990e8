// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding to a multiple of four) as the
// page writes byte pieces. Decoding is strict: no white space, no missing or misplaced padding, no
// non-zero bits in a padded final group; anything else gives no value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::commands {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace ovra::commands
