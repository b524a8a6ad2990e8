/*
 * Scans the text once, tracking strings so that brackets inside them do not count; it does not
 * check that the text is valid JSON.
 */
#include "engine/json_text.hpp"

namespace ovra {

std::optional<std::string_view> json_text_fault(std::string_view text, std::size_t max_depth) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\0') return "the text holds a NUL byte";
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 2, `[[` passes and `[[[` fails.
            if (++depth > max_depth) return "nested too deeply";
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is skipped, since the unsigned count would wrap.
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace ovra
