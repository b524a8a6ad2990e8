#include "webrtc/ice_candidate.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace ovra {

namespace {

bool is_ice_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return false;
    }
    return true;
}

template <class T>
bool is_number(std::string_view s, T max) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && v <= max;
}

bool is_address(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '_' || c == '%';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto end = s.find(' ');
        out.push_back(s.substr(0, end));
        if (end == std::string_view::npos) break;
        s.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

TextResult<std::string> check_candidate_text(std::string_view text) {
    auto refuse = [](const char* why) { return std::unexpected(std::string("invalid ICE candidate: ") + why); };
    if (text.empty()) return std::string();
    if (text.size() > kMaxCandidateText) return refuse("too long");
    std::string_view value = text;
    if (value.starts_with("candidate:")) value.remove_prefix(10);
    const auto f = fields(value);
    if (f.size() < 8) return refuse("too few fields");
    if (f[0].size() > 32 || f[0].empty() || !std::ranges::all_of(f[0], is_ice_char)) return refuse("bad foundation");
    if (!is_number<unsigned>(f[1], 256) || f[1] == "0") return refuse("bad component id");
    if (!is_token(f[2])) return refuse("bad transport");
    if (!is_number<std::uint64_t>(f[3], 4294967295u)) return refuse("bad priority");
    if (!is_address(f[4])) return refuse("bad address");
    if (!is_number<unsigned>(f[5], 65535)) return refuse("bad port");
    if (f[6] != "typ") return refuse("no candidate type");
    if (!is_token(f[7])) return refuse("bad candidate type");
    if ((f.size() - 8) % 2 != 0) return refuse("unpaired extension");
    for (std::size_t i = 8; i < f.size(); i += 2) {
        if (!is_token(f[i]) || !is_token(f[i + 1])) return refuse("bad extension");
        if (f[i] == "raddr" && !is_address(f[i + 1])) return refuse("bad related address");
        if (f[i] == "rport" && !is_number<unsigned>(f[i + 1], 65535)) return refuse("bad related port");
    }
    return "candidate:" + std::string(value);
}

}  // namespace ovra
