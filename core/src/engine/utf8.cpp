/*
 * Checks, repairs, decodes and builds UTF-8, one sequence at a time. valid_sequence_length() alone
 * decides what is valid, for both is_valid_utf8() and lossy_utf8(). next_code_point() and
 * append_utf8() check nothing: the first reads as many bytes as the lead byte implies, so its text
 * must have been validated, and the second encodes surrogates or too large values as they come.
 */
#include "engine/utf8.hpp"

namespace ovra {

namespace {

// Length of the valid sequence starting at text[pos], 0 when it is not valid.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        // A second byte under 0xa0 would give a value below 0x800, which two bytes can hold
        // (overlong).
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // Tested before any later byte is read, so a sequence cut off by the end is invalid and never
    // read past.
    if (pos + len > text.size()) return 0;
    if (byte(pos + 1) < lo || byte(pos + 1) > hi) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if ((byte(pos + i) & 0xc0) != 0x80) return 0;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Fast path over ASCII.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t len = valid_sequence_length(text, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t len = valid_sequence_length(bytes, pos);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so what follows is judged afresh: E2 41 gives U+FFFD and then
            // "A", while a final E2 82 gives U+FFFD twice.
            ++pos;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(text[i]); };
    const char32_t c = byte(pos);
    if (c < 0x80) {
        pos += 1;
        return c;
    }
    if (c < 0xe0) {
        // For example C3 A9: 0x03 << 6 is 0xc0, or 0x29 gives U+00E9.
        const char32_t cp = ((c & 0x1f) << 6) | (byte(pos + 1) & 0x3f);
        pos += 2;
        return cp;
    }
    if (c < 0xf0) {
        const char32_t cp = ((c & 0x0f) << 12) | ((byte(pos + 1) & 0x3f) << 6) | (byte(pos + 2) & 0x3f);
        pos += 3;
        return cp;
    }
    const char32_t cp = ((c & 0x07) << 18) | ((byte(pos + 1) & 0x3f) << 12) | ((byte(pos + 2) & 0x3f) << 6) |
                        (byte(pos + 3) & 0x3f);
    pos += 4;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        // For example U+20AC: 0x2, 0x02 and 0x2c become E2 82 AC.
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

}  // namespace ovra
