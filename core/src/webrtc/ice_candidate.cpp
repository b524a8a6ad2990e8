/*
 * Reads a remote candidate text field by field and hands it back with "candidate:" in front, or
 * refuses it with a reason. check_candidate_text splits the text at spaces, checks the eight fixed
 * fields in their order, then walks the optional name and value pairs, while the small predicates
 * above it each judge one kind of field. Nothing is kept between calls. The fields are views into
 * the caller's text, so they must not outlive it.
 */
#include "webrtc/ice_candidate.hpp"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <cstdint>
#include <vector>

namespace ovra {

namespace {

bool is_ice_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Passes bytes 0x21 to 0x7e only, so control characters, DEL and the bytes of non-ASCII UTF-8 are
// refused.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return false;
    }
    return true;
}

// The whole field must be digits: "12a" stops the reader early, "-1" is not read into an unsigned
// T, and a value too big for T comes back as an error instead of wrapping.
template <class T>
bool is_number(std::string_view s, T max) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && v <= max;
}

// Checks length and characters only, without asking whether the text is a real address. The '%'
// lets an IPv6 zone through.
bool is_address(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '_' || c == '%';
        if (!ok) return false;
    }
    return true;
}

// An address the stack takes: an IP address as the system reads a numeric host (libnice's own
// reading, zone of a link-local IPv6 address included), or a ".local" name, which the stack resolves
// by multicast DNS. It drops any other host name.
bool is_candidate_address(std::string_view s) {
    if (!is_address(s)) return false;
    // ".local" is six characters long, so something must stand before it. The narrower set below
    // drops the ':', '_' and '%' that is_address lets pass.
    if (s.size() > 6 && s.ends_with(".local")) {
        return std::ranges::all_of(s, [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        });
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With this flag getaddrinfo only parses the text: a host name fails at once, and no name
    // lookup holds up the caller.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // A string_view need not end in a NUL, which getaddrinfo needs, hence the copy.
    const std::string host(s);
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    freeaddrinfo(found);
    return true;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::ranges::find(words, s) != words.end();
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Split at single spaces: a field left empty (a leading, doubled or trailing space) stays, so that it
// is refused (the stack drops such a text).
std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto end = s.find(' ');
        // At the last field `end` is npos and substr takes the rest. Empty input therefore gives
        // one empty field, not none.
        out.push_back(s.substr(0, end));
        if (end == std::string_view::npos) break;
        s.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

TextResult<std::string> check_candidate_text(std::string_view text) {
    auto refuse = [](const char* why) { return std::unexpected(std::string("invalid ICE candidate: ") + why); };
    // Goes back without the prefix, so the caller can still tell it from a candidate.
    if (text.empty()) return std::string();
    if (text.size() > kMaxCandidateText) return refuse("too long");
    std::string_view value = text;
    if (value.starts_with("candidate:")) value.remove_prefix(10);
    const auto f = fields(value);
    if (std::ranges::any_of(f, [](std::string_view field) { return field.empty(); })) return refuse("empty field");
    if (f.size() < 8) return refuse("too few fields");
    if (f[0].size() > 32 || f[0].empty() || !std::ranges::all_of(f[0], is_ice_char)) return refuse("bad foundation");
    if (!is_number<unsigned>(f[1], 256) || f[1] == "0") return refuse("bad component id");
    if (!equals_ignoring_case(f[2], "udp") && !equals_ignoring_case(f[2], "tcp")) return refuse("bad transport");
    if (!is_number<std::uint64_t>(f[3], 4294967295u)) return refuse("bad priority");
    if (!is_candidate_address(f[4])) return refuse("bad address");
    if (!is_number<unsigned>(f[5], 65535)) return refuse("bad port");
    if (f[6] != "typ") return refuse("no candidate type");
    if (!is_one_of(f[7], {"host", "srflx", "prflx", "relay"})) return refuse("bad candidate type");
    // Also keeps f[i + 1] below in range: "raddr", its address, "rport" and its port make 12
    // fields, 4 past the fixed ones, and pass; 11 fields leave 3 and are refused.
    if ((f.size() - 8) % 2 != 0) return refuse("unpaired extension");
    for (std::size_t i = 8; i < f.size(); i += 2) {
        if (!is_token(f[i]) || !is_token(f[i + 1])) return refuse("bad extension");
        // The related address needs the right characters only; unlike f[4], it is not put to the
        // system's address reader.
        if (f[i] == "raddr" && !is_address(f[i + 1])) return refuse("bad related address");
        if (f[i] == "rport" && !is_number<unsigned>(f[i + 1], 65535)) return refuse("bad related port");
    }
    return "candidate:" + std::string(value);
}

}  // namespace ovra
