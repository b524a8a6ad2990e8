// What a JSON text from a peer must pass before the JSON library reads it.
// - No raw NUL byte: the library's reader takes one for the end of the input, so
//   `{"type":"x"}` followed by a NUL and anything at all would read as the object alone.
// - Arrays and objects nested at most `max_depth` deep (counted outside strings): the library
//   recurses when it copies, compares or writes a value, and a deep enough one exhausts a
//   thread's stack.
// json_text_fault gives the reason a text fails, or nullopt. Pure; callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ovra {

inline constexpr std::size_t kMaxJsonDepth = 128;

std::optional<std::string_view> json_text_fault(std::string_view text, std::size_t max_depth = kMaxJsonDepth) noexcept;

}  // namespace ovra
