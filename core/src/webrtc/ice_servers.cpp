/*
 * Works out which STUN and TURN servers are used and writes them in the URL form the ICE stack
 * takes. The lists come from the caller's configuration or from settings, where an environment
 * variable overrides the value built in. check_ice_servers reports the first bad URL or TURN entry
 * without credentials; stack_ice_config silently skips a URL it can't read, so the check has to
 * run first if the fault is to be seen. Both read URLs through parse_ice_url. Nothing is cached:
 * the environment is read on each call.
 */
#include "webrtc/ice_servers.hpp"

#include <charconv>
#include <cstdlib>

#ifndef OVRA_STUN_URLS
#error "OVRA_STUN_URLS, OVRA_TURN_URL and OVRA_TURN_ACCOUNT must be defined by the build"
#endif

namespace ovra {

namespace {

std::string setting(const char* name, const char* built_in) {
    // A variable that is set but empty still wins, so it can switch a built-in list off.
    if (const char* v = std::getenv(name)) return v;
    return built_in;
}

// Comma-separated items, trimmed of spaces, empty items left out.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        // "a, ,b" gives "a" and "b". Only spaces are trimmed; a tab stays part of the item.
        const auto comma = text.find(',');
        auto item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// Credentials go into the user part of a URL, where a raw ':' or '@' would be taken as a
// separator. "a:b" becomes "a%3Ab": ':' is 0x3A, so its high half picks '3' and its low half 'A'.
std::string percent_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reading bytes as unsigned keeps both indexes into `hex` within 0 to 15 for non-ASCII text
    // too.
    for (unsigned char c : s) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool valid_host(std::string_view h) {
    if (h.empty()) return false;
    // In brackets, the first character outside the IPv6 set must be the closing one: in "[::1]" it
    // is found at index 4, the last. "[]" is too short.
    if (h.front() == '[') return h.size() > 2 && h.back() == ']' && h.find_first_not_of("0123456789abcdefABCDEF:.", 1) == h.size() - 1;
    // ':' is not in this set, so an IPv6 address without brackets is refused: "fe80::1" is split
    // into host "fe80:" and port 1, and the host fails here.
    return h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%!$&'()*+,;=") ==
           std::string_view::npos;
}

std::string host_port(const IceUrl& u, std::uint16_t default_port) {
    // Port 0 means the URL named none; parse_ice_url refuses a written 0, so the two can't be
    // confused.
    return u.host + ":" + std::to_string(u.port ? u.port : default_port);
}

}  // namespace

IceServer builtin_stun_server() {
    return {split_list(setting("OVRA_STUN_URLS", OVRA_STUN_URLS)), "", "", IceCredentialType::Unset};
}

IceServer builtin_turn_server() {
    const std::string account = setting("OVRA_TURN_ACCOUNT", OVRA_TURN_ACCOUNT);
    // The one account setting serves as both username and credential.
    return {split_list(setting("OVRA_TURN_URL", OVRA_TURN_URL)), account, account, IceCredentialType::Password};
}

IceServer turn_config_to_ice_server(TurnServerConfig config) {
    IceServer s;
    if (auto* one = std::get_if<std::string>(&config.urls)) {
        s.urls.push_back(std::move(*one));
    } else {
        s.urls = std::move(std::get<std::vector<std::string>>(config.urls));
    }
    // Missing credentials become empty strings here. check_ice_servers refuses them later for a
    // TURN URL and lets them pass for a STUN one.
    s.username = std::move(config.username).value_or("");
    s.credential = std::move(config.credential).value_or("");
    s.credential_type = IceCredentialType::Password;
    return s;
}

std::vector<IceServer> build_ice_servers(std::optional<std::vector<TurnServerConfig>> servers) {
    std::vector<IceServer> out;
    // The caller's list replaces the built-in server and is not added to it. An absent list and an
    // empty one both fall back to the built-in TURN server.
    if (servers && !servers->empty()) {
        for (auto& s : *servers) out.push_back(turn_config_to_ice_server(std::move(s)));
        return out;
    }
    out.push_back(builtin_turn_server());
    return out;
}

TextResult<IceUrl> parse_ice_url(std::string_view url) {
    auto invalid = [&] { return std::unexpected("invalid ICE server URL \"" + std::string(url) + "\""); };
    IceUrl u;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return invalid();
    const auto scheme = url.substr(0, colon);
    if (scheme == "stun") u.scheme = IceUrl::Scheme::Stun;
    else if (scheme == "stuns") u.scheme = IceUrl::Scheme::Stuns;
    else if (scheme == "turn") u.scheme = IceUrl::Scheme::Turn;
    else if (scheme == "turns") u.scheme = IceUrl::Scheme::Turns;
    else return std::unexpected("unsupported ICE server URL scheme \"" + std::string(scheme) + "\"");
    auto rest = url.substr(colon + 1);
    // The query is cut off before the port is looked for, as the port would otherwise run on into
    // it. Only TURN URLs may have one, and only with a transport of udp or tcp.
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        const auto query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        if (!u.is_turn()) return invalid();
        if (query == "transport=udp") u.transport = "udp";
        else if (query == "transport=tcp") u.transport = "tcp";
        else return invalid();
    }
    std::string_view host = rest;
    std::string_view port;
    const auto last_colon = rest.rfind(':');
    // A colon inside brackets belongs to the address. In "[::1]:3478" the last colon, at 5, lies
    // past the ']' at 4 and starts the port; in "[::1]" it is at 2, so the whole text is the host.
    if (last_colon != std::string_view::npos && (rest.front() != '[' || last_colon > rest.rfind(']'))) {
        host = rest.substr(0, last_colon);
        port = rest.substr(last_colon + 1);
        unsigned p = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        // A colon with nothing after it is refused, not read as the default port.
        if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || p == 0 || p > 65535) return invalid();
        u.port = std::uint16_t(p);
    }
    if (!valid_host(host)) return invalid();
    u.host = std::string(host);
    return u;
}

TextResult<> check_ice_servers(const std::vector<IceServer>& servers) {
    for (const auto& s : servers) {
        for (const auto& url : s.urls) {
            auto u = parse_ice_url(url);
            if (!u) return std::unexpected(u.error());
            if (u->is_turn() && (s.username.empty() || s.credential.empty()))
                return std::unexpected(std::string("turn server credentials required"));
        }
    }
    return {};
}

StackIceConfig stack_ice_config(const std::vector<IceServer>& servers) {
    StackIceConfig out;
    for (const auto& s : servers) {
        for (const auto& url : s.urls) {
            auto u = parse_ice_url(url);
            if (!u) continue;
            if (!u->is_turn()) {
                if (!out.stun_server && u->scheme == IceUrl::Scheme::Stun) out.stun_server = "stun://" + host_port(*u, 3478);
                continue;
            }
            const bool tls = u->scheme == IceUrl::Scheme::Turns;
            std::string t = (tls ? "turns://" : "turn://") + percent_encode(s.username) + ":" +
                            percent_encode(s.credential) + "@" + host_port(*u, tls ? 5349 : 3478);
            if (u->transport) t += "?transport=" + *u->transport;
            out.turn_servers.push_back(std::move(t));
        }
    }
    return out;
}

std::vector<std::string> ice_local_addresses() {
    const char* v = std::getenv("OVRA_ICE_LOCAL_ADDRESSES");
    // An unset variable and an empty one both give an empty list.
    return v ? split_list(v) : std::vector<std::string>{};
}

}  // namespace ovra
