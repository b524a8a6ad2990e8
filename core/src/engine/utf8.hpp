// UTF-8 helpers for texts that come from peers and from the file system.
// - is_valid_utf8: strict (no overlong forms, no surrogates, nothing above U+10FFFF).
// - lossy_utf8: the bytes with every invalid sequence replaced by U+FFFD.
// - next_code_point: decodes one code point of valid UTF-8 and advances the position.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ovra {

bool is_valid_utf8(std::string_view text) noexcept;
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string lossy_utf8(std::string_view bytes);

// For valid UTF-8 only; `pos` moves past the code point.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

void append_utf8(std::string& out, char32_t cp);

}  // namespace ovra
