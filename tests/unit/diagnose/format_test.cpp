/*
 * Compares the text built for headers, endpoint URLs and server items with exact expected strings.
 * URLs go through parse_endpoint first and url_debug prints the result, so those cases cover
 * parsing and printing together.
 */
#include "format.hpp"

#include <gtest/gtest.h>

namespace diagnose {
namespace {

TEST(DiagnoseFormat, HeaderValuesAreGroupedByNameAndEscaped) {
    // "A" and "a" become one lower-case group that keeps its input order, 1 before 2. The quote
    // and the bytes 0x01, 0xc3 and 0xa9 are escaped singly, while the tab stays raw.
    EXPECT_EQ(header_lines({{"A", "1"}, {"X-Test", "a\"b\x01\tc\xc3\xa9"}, {"a", "2"}}),
              (std::vector<std::string>{"  a: \"1\"", "  a: \"2\"", "  x-test: \"a\\\"b\\x1\tc\\xc3\\xa9\""}));
}

TEST(DiagnoseFormat, UrlDebugFormNamesEveryPart) {
    // Port 443 is the default for wss and so prints as None, while 8443 is kept; a URL without a
    // path gets "/".
    const struct {
        const char* url;
        const char* debug;
    } cases[] = {
        {"wss://signal.example.invalid/ws",
         "Url { scheme: \"wss\", cannot_be_a_base: false, username: \"\", password: None, "
         "host: Some(Domain(\"signal.example.invalid\")), port: None, path: \"/ws\", query: None, fragment: None }"},
        {"wss://u:p@127.0.0.1:443/ws?x=1#f",
         "Url { scheme: \"wss\", cannot_be_a_base: false, username: \"u\", password: Some(\"p\"), "
         "host: Some(Ipv4(127.0.0.1)), port: None, path: \"/ws\", query: Some(\"x=1\"), fragment: Some(\"f\") }"},
        {"wss://[::1]:8443",
         "Url { scheme: \"wss\", cannot_be_a_base: false, username: \"\", password: None, "
         "host: Some(Ipv6(::1)), port: Some(8443), path: \"/\", query: None, fragment: None }"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_endpoint(c.url);
        ASSERT_TRUE(parsed.url) << c.url << " " << parsed.error;
        EXPECT_EQ(url_debug(*parsed.url), c.debug);
    }
    // An unclosed bracket, an empty host and a missing scheme.
    for (const char* bad : {"wss://[bad/ws", "wss:///ws", "not a url"}) {
        const auto parsed = parse_endpoint(bad);
        EXPECT_FALSE(parsed.url) << bad;
        EXPECT_FALSE(parsed.error.empty()) << bad;
    }
}

TEST(DiagnoseFormat, ServerItemsShowTheirKindAndPayload) {
    EXPECT_EQ(text_item("a\"b\\\n\x1b"), R"(Text("a\"b\\\n\u{1b}"))");
    const std::uint8_t bytes[] = {1, 2, 255};
    EXPECT_EQ(bytes_item("Ping", bytes), "Ping([1, 2, 255])");
    EXPECT_EQ(bytes_item("Binary", {}), "Binary([])");
    EXPECT_EQ(close_item(std::nullopt), "Close(None)");
    EXPECT_EQ(close_item(std::pair<std::uint16_t, std::string>{1000, "bye"}), R"(Close(Some(code: 1000, reason: "bye")))");
}

}  // namespace
}  // namespace diagnose
