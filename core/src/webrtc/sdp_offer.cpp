#include "webrtc/sdp_offer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>

namespace ovra {

namespace {

std::vector<std::string_view> lines_of(std::string_view sdp) {
    std::vector<std::string_view> out;
    while (!sdp.empty()) {
        auto end = sdp.find('\n');
        auto line = sdp.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        if (end == std::string_view::npos) break;
        sdp.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto start = s.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        s.remove_prefix(start);
        const auto end = s.find(' ');
        out.push_back(s.substr(0, end));
        if (end == std::string_view::npos) break;
        s.remove_prefix(end);
    }
    return out;
}

template <class T>
std::optional<T> number(std::string_view s, int base = 10) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A payload type as the stack reads it: decimal digits, leading zeros allowed ("096" is 96). Types
// above 127 cannot be sent (the RTP header has seven bits for it).
std::optional<std::uint32_t> payload_type(std::string_view s) {
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto digits = s.find_first_not_of('0');
    if (digits == std::string_view::npos) return 0;
    return number<std::uint32_t>(s.substr(digits)).value_or(std::numeric_limits<std::uint32_t>::max());
}

std::optional<std::uint8_t> sendable_payload_type(std::string_view s) {
    const auto pt = payload_type(s);
    if (!pt || *pt > 127) return std::nullopt;
    return static_cast<std::uint8_t>(*pt);
}

bool is_rejected_port(std::string_view port) { return payload_type(port) == 0u; }

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// "m=<media> <port>[/<count>] <proto> <fmt> ..."
bool valid_mline(std::string_view value) {
    const auto w = words(value);
    if (w.size() < 4) return false;
    const auto port = w[1].substr(0, w[1].find('/'));
    return number<std::uint16_t>(port).has_value();
}

std::map<std::string, std::string> fmtp_params(std::string_view params) {
    std::map<std::string, std::string> out;
    while (!params.empty()) {
        auto end = params.find(';');
        auto item = params.substr(0, end);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (const auto eq = item.find('='); eq != std::string_view::npos)
            out[lower(item.substr(0, eq))] = std::string(item.substr(eq + 1));
        if (end == std::string_view::npos) break;
        params.remove_prefix(end + 1);
    }
    return out;
}

// Lower is better: how well a constrained-baseline stream fits the format's profile-level-id.
int h264_rank(const std::map<std::string, std::string>& fmtp) {
    auto it = fmtp.find("profile-level-id");
    const std::string id = it == fmtp.end() ? "420010" : lower(it->second);
    const auto value = id.size() == 6 ? number<std::uint32_t>(id, 16) : std::nullopt;
    if (!value) return 6;
    const unsigned profile = *value >> 16, constraints = (*value >> 8) & 0xff;
    if (id == "42e01f") return 0;
    if (profile == 0x42 && (constraints & 0x40)) return 1;  // constrained baseline, another level
    if (profile == 0x42) return 2;
    if (profile == 0x4d) return 3;
    if (profile == 0x64) return 4;
    return 5;
}

struct Format {
    std::uint8_t pt;
    std::string encoding;  // lower case
    std::uint32_t clock = 0;
    std::uint32_t channels = 1;
    std::map<std::string, std::string> fmtp;
};

std::optional<std::uint8_t> choose(const std::string& media, const std::vector<std::uint8_t>& order,
                                   const std::map<std::uint8_t, Format>& formats) {
    std::optional<std::uint8_t> best;
    int best_rank = 100;
    for (auto pt : order) {
        auto it = formats.find(pt);
        if (it == formats.end()) continue;
        const Format& f = it->second;
        if (media == "audio") {
            if (f.encoding == "opus" && f.clock == 48000 && f.channels == 2) return pt;
            continue;
        }
        if (media != "video" || f.encoding != "h264" || f.clock != 90000) continue;
        auto mode = f.fmtp.find("packetization-mode");
        if (mode == f.fmtp.end() || mode->second != "1") continue;
        const int rank = h264_rank(f.fmtp);
        if (rank < best_rank) {
            best_rank = rank;
            best = pt;
        }
    }
    return best;
}

}  // namespace

TextResult<> check_session_description(std::string_view sdp) {
    const auto lines = lines_of(sdp);
    if (lines.empty() || lines.front() != "v=0") return std::unexpected(std::string("invalid SDP: it does not start with v=0"));
    bool origin = false, name = false, media = false;
    std::set<std::uint32_t> mapped;  // payload types with an a=rtpmap line in the current section
    for (auto line : lines) {
        if (line.size() < 2 || line[1] != '=') return std::unexpected(std::string("invalid SDP: malformed line"));
        switch (line[0]) {
            case 'o': origin = true; break;
            case 's': name = true; break;
            case 'm':
                if (!valid_mline(line.substr(2))) return std::unexpected(std::string("invalid SDP: malformed m= line"));
                media = true;
                mapped.clear();
                break;
            case 'a':
                // One format, one mapping: a second line for a payload type leaves open which one holds.
                if (line.starts_with("a=rtpmap:")) {
                    const auto rest = line.substr(9);
                    const auto pt = payload_type(rest.substr(0, rest.find(' ')));
                    if (!pt) return std::unexpected(std::string("invalid SDP: malformed a=rtpmap line"));
                    if (!mapped.insert(*pt).second)
                        return std::unexpected("invalid SDP: payload type " + std::to_string(*pt) + " has two a=rtpmap lines");
                }
                break;
            default: break;
        }
    }
    if (!origin || !name) return std::unexpected(std::string("invalid SDP: no o= or s= line"));
    if (!media) return std::unexpected(std::string("invalid SDP: no media section"));
    return {};
}

std::vector<OfferMediaSection> offer_media_sections(std::string_view sdp) {
    std::vector<OfferMediaSection> out;
    std::vector<std::uint8_t> order;
    std::map<std::uint8_t, Format> formats;
    auto finish = [&] {
        if (out.empty()) return;
        out.back().send_payload_type = choose(out.back().media, order, formats);
        order.clear();
        formats.clear();
    };
    for (auto line : lines_of(sdp)) {
        const auto value = line.substr(std::min<std::size_t>(2, line.size()));
        if (line.starts_with("m=")) {
            finish();
            const auto w = words(value);
            OfferMediaSection section;
            section.media = w.empty() ? "" : std::string(w[0]);
            section.mline = out.size();
            section.rejected = w.size() > 1 && is_rejected_port(w[1].substr(0, w[1].find('/')));
            for (std::size_t i = 3; i < w.size(); ++i)
                if (auto pt = sendable_payload_type(w[i])) order.push_back(*pt);
            out.push_back(std::move(section));
            continue;
        }
        if (out.empty() || !line.starts_with("a=")) continue;
        auto& section = out.back();
        const auto attr = line.substr(2);
        if (attr.starts_with("mid:")) {
            section.mid = std::string(attr.substr(4));
        } else if (attr == "sendrecv") {
            section.direction = SdpDirection::SendRecv;
        } else if (attr == "sendonly") {
            section.direction = SdpDirection::SendOnly;
        } else if (attr == "recvonly") {
            section.direction = SdpDirection::RecvOnly;
        } else if (attr == "inactive") {
            section.direction = SdpDirection::Inactive;
        } else if (attr.starts_with("extmap:")) {
            // extmap:<id>[/<direction>] <uri> [<attributes>]; one-byte header ids only
            const auto w = words(attr.substr(7));
            const auto id = w.empty() ? std::nullopt : number<std::uint8_t>(w[0].substr(0, w[0].find('/')));
            if (id && *id >= 1 && *id <= 14 && w.size() > 1 && w[1] == kPlayoutDelayUri) section.playout_delay_id = *id;
        } else if (attr.starts_with("rtpmap:") || attr.starts_with("fmtp:")) {
            const auto rest = attr.substr(attr.find(':') + 1);
            const auto space = rest.find(' ');
            if (space == std::string_view::npos) continue;
            auto pt = sendable_payload_type(rest.substr(0, space));
            if (!pt) continue;
            Format& f = formats[*pt];
            f.pt = *pt;
            const auto body = rest.substr(space + 1);
            if (attr.starts_with("fmtp:")) {
                f.fmtp = fmtp_params(body);
                continue;
            }
            // <encoding>/<clock>[/<channels>]: the line gives all three (a field it leaves out takes
            // its default, never what an earlier line said).
            f.clock = 0;
            f.channels = 1;
            const auto s1 = body.find('/');
            f.encoding = lower(body.substr(0, s1));
            if (s1 == std::string_view::npos) continue;
            const auto tail = body.substr(s1 + 1);
            const auto s2 = tail.find('/');
            f.clock = number<std::uint32_t>(tail.substr(0, s2)).value_or(0);
            if (s2 != std::string_view::npos) f.channels = number<std::uint32_t>(tail.substr(s2 + 1)).value_or(0);
        }
    }
    finish();
    return out;
}

std::optional<std::string> bundle_tag(std::string_view sdp) {
    for (auto line : lines_of(sdp)) {
        if (line.starts_with("m=")) break;  // a group is a session attribute
        if (!line.starts_with("a=group:BUNDLE")) continue;
        const auto w = words(line.substr(2));
        if (w.size() > 1 && w[0] == "group:BUNDLE") return std::string(w[1]);
    }
    return std::nullopt;
}

}  // namespace ovra
