/*
 * Covers the path from a call's argument text to typed values. parse_call_args turns the text into
 * JSON with byte arrays packed as binary, and read_args checks that JSON against a list of specs
 * and hands out values by name. Both report the first failure as text, whose exact wording is
 * pinned here. The main rule between them is that packing must not show: packed and plain input
 * have to yield equal values and equal errors.
 */
#include "commands/args.hpp"
#include "commands/call_args_parser.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ovra::commands {
namespace {

using nlohmann::json;
using K = ArgKind;

// Reads a single argument that is expected to fail, checks the common prefix and returns the rest,
// so that the case tables need to hold only the part that varies.
std::string detail(K kind, const json& value) {
    const ArgSpec spec{"k", kind};
    auto r = read_args("c", {&spec, 1}, json{{"k", value}});
    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string. The early return below therefore guards the access to the
    // error.
    EXPECT_FALSE(r.has_value());
    if (r) return "";
    const std::string prefix = "invalid args `k` for command `c`: ";
    EXPECT_EQ(r.error().substr(0, prefix.size()), prefix);
    return r.error().substr(prefix.size());
}

TEST(ReadArgs, MismatchDetailsByKind) {
    struct Case {
        K kind;
        json value;
        std::string detail;
    };
    // A value of the wrong kind is an "invalid type", while an integer outside the range is an
    // "invalid value": 4294967296 is one above the largest u32, and 256 one above the largest u8.
    // For byte sequences the message describes the offending element, not the array. An optional
    // argument still rejects a value of the wrong type.
    const std::vector<Case> cases = {
        {K::Text, 5, "invalid type: integer `5`, expected a string"},
        {K::Text, nullptr, "invalid type: null, expected a string"},
        {K::U32, -1, "invalid value: integer `-1`, expected u32"},
        {K::U32, 4294967296ull, "invalid value: integer `4294967296`, expected u32"},
        {K::U32, 59.5, "invalid type: floating point `59.5`, expected u32"},
        {K::U32, "60", "invalid type: string \"60\", expected u32"},
        {K::U32, true, "invalid type: boolean `true`, expected u32"},
        {K::F32, "0.5", "invalid type: string \"0.5\", expected f32"},
        {K::Bool, 1, "invalid type: integer `1`, expected a boolean"},
        {K::Bytes, "abc", "invalid type: string \"abc\", expected a sequence"},
        {K::Bytes, json::array({1, 256}), "invalid value: integer `256`, expected u8"},
        {K::Bytes, json::array({-1}), "invalid value: integer `-1`, expected u8"},
        {K::Bytes, json::array({1.5}), "invalid type: floating point `1.5`, expected u8"},
        {K::OptionalText, 7, "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail(c.kind, c.value), c.detail) << c.value.dump();
}

TEST(ReadArgs, AcceptedValuesAndOptionalsAbsentOrNull) {
    const std::vector<ArgSpec> specs = {{"rttMs", K::U32},        {"lossRate", K::F32},       {"isRelay", K::Bool},
                                        {"data", K::Bytes},       {"remoteId", K::OptionalText},
                                        {"turnServers", K::OptionalTurnServers}};
    // Here remoteId is null and turnServers is absent, and both read as nullopt. The integer 0 is
    // accepted for a float, 4294967295 is the largest u32, and the unknown key "extra" is ignored.
    auto r = read_args("t", specs,
                       json{{"rttMs", 4294967295u}, {"lossRate", 0}, {"isRelay", false}, {"data", json::array({0, 255})},
                            {"remoteId", nullptr}, {"extra", "ignored"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->u32("rttMs"), 4294967295u);
    EXPECT_EQ(r->f32("lossRate"), 0.0f);
    EXPECT_FALSE(r->boolean("isRelay"));
    EXPECT_EQ(r->bytes("data"), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(r->optional_text("remoteId"), std::nullopt);
    EXPECT_EQ(r->turn_servers("turnServers"), std::nullopt);

    auto given = read_args("t", specs,
                           json{{"rttMs", 0}, {"lossRate", 0.25}, {"isRelay", true}, {"data", json::array()},
                                {"remoteId", "305172648"}, {"turnServers", json::array()}});
    ASSERT_TRUE(given) << given.error();
    // 0.25 has an exact binary form, so comparing floats for equality holds.
    EXPECT_EQ(given->f32("lossRate"), 0.25f);
    EXPECT_EQ(given->optional_text("remoteId"), "305172648");
    // An empty list that was given stays an empty list, distinct from the nullopt of an absent
    // one.
    EXPECT_EQ(given->turn_servers("turnServers"), TurnServerList{});
}

TEST(ReadTurnServers, ObjectAndPositionalForms) {
    // A server may be an object or an array in the order urls, username, credential. In the array
    // form the tail may be left out and null skips a place, so ["turn:f", null, "c3"] has a
    // credential but no username.
    auto r = read_turn_servers(json::parse(R"([
        {"urls": "turn:a:3478", "extra": 1},
        {"urls": ["turn:b", "turns:c"], "username": "u", "credential": null},
        ["turn:d"],
        [["turn:e"], "u2"],
        ["turn:f", null, "c3"],
        {"urls": []}
    ])"));
    ASSERT_TRUE(r) << r.error();
    // The result remembers whether urls was a single string or a list: "turn:d" stays a string and
    // ["turn:e"] a list of one. An empty list of urls is accepted.
    const TurnServerList expected = {
        {std::string("turn:a:3478"), std::nullopt, std::nullopt},
        {std::vector<std::string>{"turn:b", "turns:c"}, "u", std::nullopt},
        {std::string("turn:d"), std::nullopt, std::nullopt},
        {std::vector<std::string>{"turn:e"}, "u2", std::nullopt},
        {std::string("turn:f"), std::nullopt, "c3"},
        {std::vector<std::string>{}, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*r, expected);
}

TEST(ReadTurnServers, FirstBadElementFailsTheWholeList) {
    struct Case {
        std::string json_text;
        std::string detail;
    };
    // An array element needs one to three places, so both the empty one and the one with four fail
    // on length. In the last case a good server comes first, yet the caller gets the error and no
    // partial list.
    const std::vector<Case> cases = {
        {R"({"urls":"x"})", "invalid type: a map, expected a sequence"},
        {R"([5])", "invalid type: integer `5`, expected struct TurnServerConfig"},
        {R"([{"username":"u"}])", "missing field `urls`"},
        {R"([[]])", "invalid length 0, expected struct TurnServerConfig with 3 elements"},
        {R"([["a","b","c","d"]])", "invalid length 4, expected fewer elements in array"},
        {R"([{"urls":5}])", "data did not match any variant of untagged enum TurnUrls"},
        {R"([{"urls":["a",1]}])", "data did not match any variant of untagged enum TurnUrls"},
        {R"([{"urls":"a","username":true}])", "invalid type: boolean `true`, expected a string"},
        {R"([{"urls":"good"},{"urls":1}])", "data did not match any variant of untagged enum TurnUrls"},
    };
    for (const auto& c : cases) {
        auto r = read_turn_servers(json::parse(c.json_text));
        ASSERT_FALSE(r) << c.json_text;
        EXPECT_EQ(r.error(), c.detail) << c.json_text;
    }
    const ArgSpec spec{"turnServers", K::OptionalTurnServers};
    // Through read_args the same detail appears behind the usual prefix, with no index of the
    // failing element.
    auto whole = read_args("handle_remote_offer_as_host", {&spec, 1}, json{{"turnServers", json::array({5})}});
    EXPECT_EQ(whole.error(),
              "invalid args `turnServers` for command `handle_remote_offer_as_host`: invalid type: integer `5`, expected "
              "struct TurnServerConfig");
}

}  // namespace
}  // namespace ovra::commands

namespace ovra::commands {
namespace {

// Each text is read three ways: from ordinary JSON, from the packed form, and from a temporary
// copy of the packed form. The ordinary reading is the yardstick for the other two.
TEST(ParseCallArgs, ByteArraysReadExactlyAsThePlainArrayWouldAtAnyPlace) {
    const std::vector<ArgSpec> specs = {{"data", K::Bytes}, {"name", K::Text}, {"turnServers", K::OptionalTurnServers}};
    // Arrays longer than the reader's blocks of 1 MiB, whole and with a bad last element.
    std::string long_array = R"({"name":"a","data":[)";
    // Writes 1048581 elements, five more than 1 MiB, each within 0 to 255. The two texts then
    // differ just in their last element, 256 or 9, so the bad one fails after a full block has
    // already been read.
    for (std::size_t i = 0; i < (1u << 20) + 5; ++i) long_array += std::to_string(i % 256) + ",";
    const std::string long_bad = long_array + "256]}";
    long_array += "9]}";
    // Small integer arrays also stand where no bytes are wanted, such as a name or a username.
    // Packing them must not change the error, which still has to describe a sequence. Other cases
    // break off a byte array partway with a negative number, a fraction or a string.
    const std::vector<std::string> texts = {
        long_array,
        long_bad,
        R"({"data":[0,255,7],"name":"a","turnServers":[["turn:x","u"]]})",
        R"({"data":[1,2,256],"name":"a"})",
        R"({"data":[1,-1],"name":"a"})",
        R"({"data":[1,2.5],"name":"a"})",
        R"({"data":[1,"x"],"name":"a"})",
        R"({"data":[],"name":[1,2]})",
        R"({"data":[3],"name":"a","turnServers":[[1,2]]})",
        R"({"data":[3],"name":"a","turnServers":[1]})",
        R"({"data":[3],"name":"a","turnServers":[{"urls":[1]}]})",
        R"({"data":[3],"name":"a","turnServers":[{"urls":"u","username":[1]}]})",
        R"({"data":[[1],[2]],"name":"a"})",
    };
    for (const auto& text : texts) {
        const auto compact = parse_call_args(text);
        ASSERT_TRUE(compact) << text;
        const auto plain = read_args("c", specs, json::parse(text));
        const auto fast = read_args("c", specs, *compact);
        const auto moved = read_args("c", specs, json(*compact));  // byte arrays moved out, not copied
        const auto trace = text.substr(0, 80);
        // Success must agree first, because the branches below read the value or the error on the
        // strength of the plain result alone.
        ASSERT_EQ(plain.has_value(), fast.has_value()) << trace;
        ASSERT_EQ(plain.has_value(), moved.has_value()) << trace;
        if (plain) {
            EXPECT_EQ(fast->bytes("data"), plain->bytes("data")) << trace;
            EXPECT_EQ(moved->bytes("data"), plain->bytes("data")) << trace;
            EXPECT_EQ(fast->turn_servers("turnServers"), plain->turn_servers("turnServers")) << trace;
        } else {
            EXPECT_EQ(fast.error(), plain.error()) << trace;
            EXPECT_EQ(moved.error(), plain.error()) << trace;
        }
    }
    // Shows that packing really took place; without it the comparisons above would hold trivially.
    EXPECT_TRUE((*parse_call_args(R"({"data":[1,2,3]})"))["data"].is_binary());
    // Keys stay in byte order and nested objects are kept.
    EXPECT_EQ(parse_call_args(R"({"b":{"y":[1,300],"x":null},"a":true})")->dump(),
              R"({"a":true,"b":{"x":null,"y":[1,300]}})");
}

// Puts all openings before all closings: "[", "]" and 3 give "[[[]]]".
std::string nested(std::string_view open, std::string_view close, std::size_t depth) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()));
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// The key in the error is the top-level member being read when parsing failed, even if the fault
// lies deeper inside it. It is empty when the fault is in a member's name, after the end of the
// object, or in a text that is no object.
TEST(ParseCallArgs, UnreadableTextsGiveNoValueAndNameTheMemberThatFailed) {
    const std::string too_deep = "nested more than 128 levels deep";
    struct Case {
        std::string text;
        std::string key;
        std::string detail_part;
    };
    // A bad member fails the whole text even if it is one that a command might not ask for, like
    // junk. The deep object text is malformed at its centre as well, but the depth limit is
    // reported because it is met first.
    const std::vector<Case> cases = {
        {R"({"a":1,"junk":"\ud800","turnServers":[]})", "junk",
         "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {R"({"turnServers":[{"urls":["\udc00"]}]})", "turnServers",
         "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {R"({"a":1,"\ud800":2})", "", "surrogate"},
        {"{\"t\":\"\xff\"}", "t", "ill-formed UTF-8 byte"},
        {R"({"data":[1,2})", "data", "unexpected '}'; expected ']'"},
        {R"({"a":1} x)", "", "expected end of input"},
        {R"({"turnServers":)" + nested("[", "]", 200'000) + "}", "turnServers", too_deep},
        {R"({"turnServers":)" + nested("{\"a\":", "}", 100'000) + "}", "turnServers", too_deep},
        {nested("[", "]", 129), "", too_deep},
    };
    for (const auto& c : cases) {
        auto r = parse_call_args(c.text);
        ASSERT_FALSE(r) << c.text.substr(0, 80);
        EXPECT_EQ(r.error().key, c.key) << c.text.substr(0, 80);
        EXPECT_NE(r.error().detail.find(c.detail_part), std::string::npos) << r.error().detail;
    }
    // The limit is inclusive: 128 levels pass, and the 129 in the table above do not.
    EXPECT_TRUE(parse_call_args(nested("[", "]", 128)));
}

TEST(ParseCallArgs, ErrorsQuoteOnlyAShortPrefixOfTheInput) {
    const std::string big(1 << 20, 'x');
    // The bad escape comes after a megabyte of valid text, so an error that quoted everything read
    // so far would be just as long.
    auto r = parse_call_args(R"({"k":")" + big + R"(\ud800"})");
    ASSERT_FALSE(r);
    EXPECT_LT(r.error().detail.size(), 300u) << r.error().detail.substr(0, 300);
    EXPECT_EQ(unreadable_args_text("write_clipboard", {std::string(big), "d"}),
              "invalid args `" + std::string(64, 'x') + "…` for command `write_clipboard`: d");
    // The é takes two bytes, the 64th and 65th, so it crosses the limit of 64 bytes and is dropped
    // whole, leaving 63 letters before the ellipsis.
    EXPECT_EQ(short_echo(std::string(63, 'a') + "é!"), std::string(63, 'a') + "…");  // never half a character
    EXPECT_EQ(short_echo("short"), "short");
    EXPECT_EQ(describe_json(json(big)), "string \"" + std::string(64, 'x') + "…\"");
}

}  // namespace
}  // namespace ovra::commands
