/*
 * Turns untrusted text into a storable file name and finds a variant of it that a folder does not
 * hold yet. Cleaning takes the last Windows path component, replaces reserved characters and trims
 * white space. NameSearch then cuts the result to a byte budget and derives numbered or UUID
 * candidates from it, which first_free_name tries in order. The budget must be applied before
 * candidates are built, since the numbered ones append to the name without cutting it.
 */
#include "file_transfer/names.hpp"

#include "engine/utf8.hpp"
#include "engine/uuid.hpp"
#include "file_transfer/partial_files.hpp"

#include <sys/stat.h>

#include <vector>

namespace ovra::file_transfer {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool starts_with_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The text from the next separator on (the component before it is skipped).
std::string_view skip_component(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !is_separator(s[i])) ++i;
    return s.substr(i);
}

std::string_view skip_separator(std::string_view s) { return s.empty() ? s : s.substr(1); }

// The path without its Windows prefix: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\?\name", "\\.\device".
std::string_view strip_windows_prefix(std::string_view t) {
    // For "\\server\share\a.txt" the rest is "server\share\a.txt"; skipping the server, one
    // separator and the share leaves "\a.txt". The "?" and "." forms must be tested first, or "?"
    // would pass for a server name.
    if (t.size() >= 2 && is_separator(t[0]) && is_separator(t[1])) {
        std::string_view rest = t.substr(2);
        if (rest.size() >= 2 && rest[0] == '?' && is_separator(rest[1])) {
            rest = rest.substr(2);
            if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3]))
                return skip_component(skip_separator(skip_component(rest.substr(4))));
            // After "\\?\" a drive loses just its two characters, so "C:\a.txt" becomes "\a.txt";
            // any other name there is skipped as a whole component.
            if (starts_with_drive(rest)) return rest.substr(2);
            return skip_component(rest);
        }
        if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) return skip_component(rest.substr(2));
        return skip_component(skip_separator(skip_component(rest)));
    }
    if (starts_with_drive(t)) return t.substr(2);
    return t;
}

// The last component that is neither empty nor "."; nullopt when there is none or it is "..".
std::optional<std::string_view> last_windows_component(std::string_view text) {
    std::string_view rest = strip_windows_prefix(text);
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // The loop runs one step past the end so that a last component without a trailing separator is
    // closed too.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || is_separator(rest[i])) {
            auto part = rest.substr(start, i - start);
            if (!part.empty() && part != ".") last = part;
            start = i + 1;
        }
    }
    // Only a final ".." is refused: "a/../b" gives "b", while "a/.." gives nothing.
    if (!last || *last == "..") return std::nullopt;
    return last;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

bool is_reserved(char32_t cp) {
    switch (cp) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
        case 0x061c: return true;               // Arabic letter mark
        case 0x200e: case 0x200f: return true;  // left-to-right and right-to-left marks
        default:
            return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) ||
                   (cp >= 0x202a && cp <= 0x202e) ||  // embeddings, overrides and their end
                   (cp >= 0x2066 && cp <= 0x2069);    // isolates and their end
    }
}

std::string trim_white_space(std::string_view s) {
    // begin == s.size() marks that no visible character has been found yet; end moves behind each
    // one found, so inner white space survives. Text of white space alone leaves begin above or
    // equal to end and gives an empty string.
    std::size_t begin = s.size(), end = 0, pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        if (!is_white_space(next_code_point(s, pos))) {
            if (begin == s.size()) begin = at;
            end = pos;
        }
    }
    return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

// The longest prefix of at most max_bytes that ends on a code point boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[n] is the first byte to be dropped. While it is a continuation byte, the cut would split a
    // character, so n moves back: "aé" (3 bytes) cut to 2 finds the second byte of "é" at s[2] and
    // then gives "a".
    std::size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    return s.substr(0, n);
}

constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kKeptExtensionBytes = 32;

std::size_t decimal_digits(int n) {
    std::size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

std::string replace_reserved_chars(std::string_view text) {
    // Repairing the text first means the decoding loop below reads only well-formed sequences.
    const std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const char32_t cp = next_code_point(valid, pos);
        if (is_reserved(cp)) {
            out += '_';
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

std::string sanitize_file_name(std::string_view text) {
    if (!is_valid_utf8(text)) return std::string(kFallbackFileName);
    const auto component = last_windows_component(text);
    if (!component) return std::string(kFallbackFileName);
    std::string out = trim_white_space(replace_reserved_chars(*component));
    // The check is needed again after trimming: a component such as " .. " passes the exact
    // comparison with ".." earlier and becomes ".." only here.
    if (out.empty() || out == "." || out == "..") return std::string(kFallbackFileName);
    return out;
}

StemAndExtension split_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" is all stem. A trailing dot gives a
    // stem without it and no extension: "a." splits into "a" and nullopt.
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
    StemAndExtension out{std::string(name.substr(0, dot)), std::nullopt};
    if (dot + 1 < name.size()) out.extension = std::string(name.substr(dot + 1));
    return out;
}

std::string fit_name_length(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    const auto parts = split_stem(name);
    // The extension is kept when it takes at most 32 bytes with its dot and leaves at least one
    // byte for the stem. Otherwise the whole name is cut as plain text and the extension may go
    // with it.
    if (parts.extension && parts.extension->size() + 1 <= kKeptExtensionBytes &&
        parts.extension->size() + 1 < max_bytes) {
        std::string out(cut_utf8(parts.stem, max_bytes - parts.extension->size() - 1));
        out += '.';
        out += *parts.extension;
        return out;
    }
    return std::string(cut_utf8(name, max_bytes));
}

// The 3 stands for the space and the two parentheses of " (n)". A limit of 999 gives 255 - (3 + 3)
// = 249 bytes, a limit of 9,999 gives 248.
std::size_t NameSearch::name_budget() const { return kMaxNameBytes - (3 + decimal_digits(limit)); }

std::string NameSearch::stored_name(std::string_view cleaned) const {
    std::string name = fit_name_length(cleaned, name_budget());
    // Every candidate begins with the name's first character (or a UUID), so this covers them all.
    if (has_partial_file_shape(name)) name.front() = '_';
    return name;
}

std::string NameSearch::candidate(std::string_view name, int index) const {
    if (index <= 0) return std::string(name);
    if (index <= limit) {
        const auto parts = split_stem(name);
        std::string out = parts.stem + " (" + std::to_string(index) + ")";
        if (parts.extension) out += "." + *parts.extension;
        return out;
    }
    // The suffix form adds 36 UUID characters, a space and two parentheses, which leaves 216 bytes
    // for the name; the prefix form below adds only a hyphen and leaves 218.
    if (fallback == Fallback::UuidSuffix)
        return fit_name_length(name, kMaxNameBytes - kUuidLength - 3) + " (" + random_uuid_v4() + ")";
    return random_uuid_v4() + "-" + fit_name_length(name, kMaxNameBytes - kUuidLength - 1);
}

int first_free_name(const std::filesystem::path& folder, std::string_view name, const NameSearch& search) {
    // The loop stops before the fallback index, so a limit of 999 means at most 1,000 lookups, for
    // indices 0 to 999.
    for (int i = 0; i < search.last_index(); ++i) {
        struct stat st {};
        if (::stat((folder / search.candidate(name, i)).c_str(), &st) != 0) return i;
    }
    return search.last_index();
}

}  // namespace ovra::file_transfer
