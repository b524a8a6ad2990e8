/*
 * Builds one-line texts from a URL, response headers and received items, in a nested notation such
 * as Some("x"). The endpoint is parsed first, and the resulting view is what url_debug prints.
 * Text that came from outside goes through quoted(), so control characters cannot break the line;
 * header values have their own escaping with a different form for unprintable bytes. No state is
 * shared.
 */
#include "format.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace diagnose {
namespace {

std::string some(const std::string& inner) { return "Some(" + inner + ")"; }

// Zero means that the scheme has no known default port, and is_special relies on this. A scheme
// added here therefore also has to have a host in parse_endpoint.
std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "wss" || scheme == "https") return 443;
    if (scheme == "ws" || scheme == "http") return 80;
    return 0;
}

bool is_special(std::string_view scheme) { return default_port(scheme) != 0; }

}  // namespace

ParsedUrl parse_endpoint(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return {std::nullopt, parsed.error().message()};
    // The generic URI grammar accepts an empty host, so the web schemes need their own check.
    if (is_special(parsed->scheme()) && parsed->encoded_host().empty()) return {std::nullopt, "empty host"};
    // The url_view does not own its characters but points into text, so the caller's string must
    // outlive the result.
    return {*parsed, {}};
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string url_debug(const boost::urls::url_view& u) {
    using boost::urls::host_type;
    std::string host = "None";
    switch (u.host_type()) {
    case host_type::name: host = some("Domain(" + quoted(u.host_address()) + ")"); break;
    case host_type::ipv4: host = some("Ipv4(" + std::string(u.host_address()) + ")"); break;
    case host_type::ipv6: host = some("Ipv6(" + std::string(u.host_address()) + ")"); break;
    default: break;
    }
    std::string port = "None";
    // A port equal to the scheme's default counts as absent: wss with 443 prints None, wss with
    // 8443 prints Some(8443).
    if (u.has_port() && u.port_number() != default_port(u.scheme())) port = some(std::to_string(u.port_number()));
    std::string path(u.encoded_path());
    // With an authority, an empty path means the root, so it is shown as a slash.
    if (path.empty() && u.has_authority()) path = "/";
    // True for forms such as mailto:x, which have neither an authority nor a leading slash.
    const bool cannot_be_a_base = !u.has_authority() && !path.starts_with('/');
    return "Url { scheme: " + quoted(u.scheme()) + ", cannot_be_a_base: " + (cannot_be_a_base ? "true" : "false") +
           ", username: " + quoted(u.encoded_user()) +
           ", password: " + (u.has_password() ? some(quoted(u.encoded_password())) : "None") + ", host: " + host +
           ", port: " + port + ", path: " + quoted(path) +
           ", query: " + (u.has_query() ? some(quoted(u.encoded_query())) : "None") +
           ", fragment: " + (u.has_fragment() ? some(quoted(u.encoded_fragment())) : "None") + " }";
}

std::vector<std::string> header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
    // names and values run in parallel: values[i] holds the values of names[i]. Set-Cookie a,
    // Server x, set-cookie b thus gives set-cookie a, set-cookie b, server x.
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> values;
    for (const auto& [raw_name, value] : headers) {
        std::string name = raw_name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) {
            names.push_back(name);
            values.emplace_back();
            // push_back may have moved the storage, so the iterator is taken anew before its
            // offset is used as the index.
            it = names.end() - 1;
        }
        values[static_cast<std::size_t>(it - names.begin())].push_back(value);
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const auto& value : values[i]) {
            std::string line = "  " + names[i] + ": \"";
            for (unsigned char c : value) {
                if (c == '"') {
                    line += "\\\"";
                } else if (c == '\t' || (c >= 0x20 && c < 0x7f)) {
                    line += static_cast<char>(c);
                } else {
                    char buf[8];
                    // The hex is not padded, so byte 0x01 becomes \x1 and byte 0xe9 becomes \xe9.
                    std::snprintf(buf, sizeof buf, "\\x%x", c);
                    line += buf;
                }
            }
            lines.push_back(line + "\"");
        }
    }
    return lines;
}

std::string text_item(std::string_view text) { return "Text(" + quoted(text) + ")"; }

std::string bytes_item(std::string_view kind, std::span<const std::uint8_t> bytes) {
    std::string out = std::string(kind) + "([";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "])";
}

std::string close_item(std::optional<std::pair<std::uint16_t, std::string>> frame) {
    if (!frame) return "Close(None)";
    return "Close(Some(code: " + std::to_string(frame->first) + ", reason: " + quoted(frame->second) + "))";
}

}  // namespace diagnose
