// The texts diagnose prints for what it meets: the parsed endpoint URL, the handshake's response
// headers and the first item the server sends.
#pragma once

#include <boost/url/url_view.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diagnose {

// Parses the endpoint; the parser's message on failure.
struct ParsedUrl {
    std::optional<boost::urls::url_view> url;
    std::string error;
};
ParsedUrl parse_endpoint(std::string_view text);

// Url { scheme: "wss", cannot_be_a_base: false, username: "", password: None,
//       host: Some(Domain("name")), port: None, path: "/ws", query: None, fragment: None }
std::string url_debug(const boost::urls::url_view& url);

// One line per header value: two blanks, the lower-case name, ": " and the quoted value (quote as \",
// bytes outside visible ASCII other than tab as \x and lower-case hex). Names in order of first
// appearance, the values of one name together in arrival order.
std::vector<std::string> header_lines(const std::vector<std::pair<std::string, std::string>>& headers);

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

std::string text_item(std::string_view text);                                 // Text("...")
std::string bytes_item(std::string_view kind, std::span<const std::uint8_t> bytes);  // Binary([1, 2])
std::string close_item(std::optional<std::pair<std::uint16_t, std::string>> frame);  // Close(None)

}  // namespace diagnose
