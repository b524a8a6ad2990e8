// Decoding of one whole brotli stream (RFC 7932) through 4096-byte input and output windows.
// Yields nothing for a stream that is corrupt, truncated or followed by extra bytes.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace ovra::assets {

std::optional<std::string> decode_brotli(std::span<const unsigned char> stream);

}  // namespace ovra::assets
