/*
 * Pins the JSON frames exchanged in signaling, both read and written. Reading is driven by a
 * table: a frame goes in as raw text and comes out as one alternative of a variant, or as nothing
 * when it is to be dropped. A further check decides whether a message that was read is addressed
 * to some other device. The writers are compared as exact text, so key order, spacing and escaping
 * are all part of what is fixed.
 */
#include "signaling/messages.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

struct ReadCase {
    // Also the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // A std::string, as one row holds a NUL in the middle, where a C string would end.
    std::string text;
    std::optional<IncomingMessage> expected;  // nullopt: the frame is dropped
};

// GoogleTest prints a failing parameter through this; without it the struct would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class ReadIncoming : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadIncoming, ReadsOrDrops) {
    const auto& c = GetParam();
    const auto got = read_incoming_message(c.text);
    // Fatal, since the lines below dereference both sides; when both are empty the row expected a
    // drop and is done.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) return;
    // std::get below throws when the expected value holds another type, so the alternatives must
    // agree first. For a Pong, which has no branch below, this is the whole comparison.
    ASSERT_EQ(got->index(), c.expected->index());
    // Compare field by field through the variant (the event structs have no operator==).
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            const auto& e = std::get<T>(*c.expected);
            if constexpr (std::is_same_v<T, event::Offer>) {
                // Optional fields compare by presence too: a missing target differs from an empty
                // one.
                EXPECT_EQ(std::tie(g.source, g.pin, g.sdp, g.session_id, g.target),
                          std::tie(e.source, e.pin, e.sdp, e.session_id, e.target));
            } else if constexpr (std::is_same_v<T, event::Answer> || std::is_same_v<T, event::Ice>) {
                // Both types hold these two fields under the same names, so one branch serves
                // them.
                EXPECT_EQ(g.source, e.source);
                EXPECT_EQ(g.session_id, e.session_id);
            } else if constexpr (std::is_same_v<T, event::Error>) {
                EXPECT_EQ(g.message, e.message);
            } else if constexpr (std::is_same_v<T, event::LoginInput>) {
                EXPECT_EQ(std::tie(g.source, g.username, g.auth_password, g.login_password, g.session_id),
                          std::tie(e.source, e.username, e.auth_password, e.login_password, e.session_id));
            } else if constexpr (std::is_same_v<T, event::LoginResult>) {
                EXPECT_EQ(std::tie(g.source, g.success, g.message, g.session_id),
                          std::tie(e.source, e.success, e.message, e.session_id));
            } else if constexpr (std::is_same_v<T, event::LoginRequired>) {
                EXPECT_EQ(std::tie(g.source, g.reason, g.platform), std::tie(e.source, e.reason, e.platform));
            } else if constexpr (std::is_same_v<T, event::CustomRequestLogs>) {
                EXPECT_EQ(std::tie(g.source, g.target), std::tie(e.source, e.target));
            }
        },
        *got);
}

// Shared by two rows, which shows that key order and a null sessionId make no difference to the
// result.
const event::Answer kAnswer{.source = "305172648", .sdp = "v=0...", .session_id = std::nullopt};

// The rows turn on whether the message type uses a key. A key it uses is strict: a wrong JSON
// type, a duplicate, or a null where a value is required drops the frame, while a null sessionId
// reads as absent. A key it does not use is skipped if well-formed, so duplicates and numbers such
// as 1e400, too large for a double, do no harm there; 01 is malformed and still drops the frame.
// The root must be an object with only white space after it and no byte order mark before it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadIncoming,
    ::testing::Values(
        ReadCase{"pong_with_extra_key", R"({"type":"pong","extra":1})", Pong{}},
        ReadCase{"answer_type_last", R"({"sdp":"v=0...","source":"305172648","type":"answer"})", kAnswer},
        ReadCase{"null_session_id_is_absent",
                 R"({"sdp":"v=0...","source":"305172648","type":"answer","sessionId":null})", kAnswer},
        ReadCase{"session_id_present", R"({"type":"ice","source":"1","candidate":"c","sessionId":"s1"})",
                 event::Ice{.source = "1", .candidate = "c", .session_id = "s1"}},
        ReadCase{"offer_empty_pin", R"({"type":"offer","source":"1","pin":"","sdp":"v=0"})",
                 event::Offer{.source = "1", .pin = "", .sdp = "v=0", .session_id = std::nullopt}},
        ReadCase{"offer_without_pin", R"({"type":"offer","source":"1","sdp":"v=0"})", std::nullopt},
        ReadCase{"offer_with_target", R"({"type":"offer","target":"246813579","source":"1","pin":"","sdp":"v=0"})",
                 event::Offer{.source = "1", .pin = "", .sdp = "v=0", .session_id = std::nullopt, .target = "246813579"}},
        ReadCase{"required_key_null", R"({"type":"offer","source":null,"pin":"","sdp":"v=0"})", std::nullopt},
        ReadCase{"error_skips_source_and_target",
                 R"({"type":"error","message":"x","source":"305172648","target":"444555666"})",
                 event::Error{.message = "x"}},
        ReadCase{"success_as_string", R"({"type":"login_result","source":"1","success":"true","message":"m"})",
                 std::nullopt},
        ReadCase{"login_result", R"({"type":"login_result","source":"1","success":true,"message":"ok"})",
                 event::LoginResult{.source = "1", .success = true, .message = "ok", .session_id = std::nullopt}},
        ReadCase{"numeric_session_id", R"({"type":"ice","source":"1","candidate":"c","sessionId":5})",
                 std::nullopt},
        ReadCase{"object_for_listed_key", R"({"type":"error","message":{"text":"x"}})", std::nullopt},
        ReadCase{"duplicate_listed_key", R"({"type":"answer","source":"1","sdp":"a","sdp":"b"})", std::nullopt},
        ReadCase{"duplicate_unknown_key", R"({"type":"error","message":"x","k":[1,{"a":2}],"k":null})",
                 event::Error{.message = "x"}},
        ReadCase{"duplicate_type", R"({"type":"pong","type":"pong"})", std::nullopt},
        // The JSON reader stops at a NUL as if the text ended there.
        ReadCase{"nul_then_trailing_text", std::string(R"({"type":"pong"})") + '\0' + "trailing [[[", std::nullopt},
        ReadCase{"duplicate_key_inside_skipped_value", R"({"type":"pong","x":{"a":1,"a":2}})", Pong{}},
        ReadCase{"type_wrong_case", R"({"type":"Offer","source":"1","pin":"","sdp":"v=0"})", std::nullopt},
        ReadCase{"type_not_a_string", R"({"type":1})", std::nullopt},
        ReadCase{"type_missing", R"({"message":"x"})", std::nullopt},
        ReadCase{"type_outside_the_set", R"({"type":"custom_response_logs","source":"1","target":"2","logs":[]})",
                 std::nullopt},
        ReadCase{"server_login_reply", R"({"type":"login","success":true})", std::nullopt},
        ReadCase{"second_object_in_frame", R"({"type":"pong"}{"type":"pong"})", std::nullopt},
        ReadCase{"trailing_white_space", "{\"type\":\"pong\"} \r\n\t", Pong{}},
        ReadCase{"trailing_garbage", R"({"type":"pong"} x)", std::nullopt},
        ReadCase{"array_root", R"([{"type":"pong"}])", std::nullopt},
        ReadCase{"string_root", R"("pong")", std::nullopt},
        ReadCase{"not_json", "hello", std::nullopt},
        ReadCase{"empty", "", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"type\":\"pong\"}", std::nullopt},
        ReadCase{"unlisted_numbers_beyond_double_range",
                 R"({"type":"error","message":"x","big":1e400,"deep":[-2.5E+999,{"n":123456789012345678901234567890e300}]})",
                 event::Error{.message = "x"}},
        ReadCase{"huge_number_beside_a_string_that_looks_like_one",
                 R"({"type":"error","message":"1e999 \" 2e999","big":1e999})", event::Error{.message = "1e999 \" 2e999"}},
        ReadCase{"listed_key_holding_a_huge_number", R"({"type":"error","message":1e400})", std::nullopt},
        ReadCase{"malformed_number_beside_a_huge_one", R"({"type":"pong","a":1e400,"b":01})", std::nullopt},
        ReadCase{"huge_number_and_trailing_garbage", R"({"type":"pong","a":1e400} x)", std::nullopt},
        ReadCase{"invalid_utf8", "{\"type\":\"error\",\"message\":\"\xff\"}", std::nullopt},
        ReadCase{"login_input_optional_username_missing",
                 R"({"type":"login_input","source":"9","authPassword":"a","loginPassword":"b"})",
                 event::LoginInput{.source = "9", .username = std::nullopt, .auth_password = "a",
                                   .login_password = "b", .session_id = std::nullopt}},
        ReadCase{"login_required_with_platform",
                 R"({"type":"login_required","source":"9","reason":"r","platform":"windows"})",
                 event::LoginRequired{.source = "9", .reason = "r", .platform = "windows"}},
        ReadCase{"custom_request_logs", R"({"type":"custom_request_logs","source":"9","target":"8"})",
                 event::CustomRequestLogs{.source = "9", .target = "8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The host answers only offers sent to it: one that names another device is dropped; one without a
// target (a server that strips it) and every other message are kept.
TEST(IncomingAddress, AnOfferForAnotherDeviceIsNotTheHosts) {
    // The device's own id here is 246813579. An empty target is present and differs from it, so it
    // counts as elsewhere, unlike a missing one; the ice row shows that a foreign target makes no
    // difference there.
    const std::pair<std::string, bool> cases[] = {
        {R"({"type":"offer","target":"246813579","source":"1","pin":"","sdp":"v=0"})", false},
        {R"({"type":"offer","target":"999999999","source":"1","pin":"","sdp":"v=0"})", true},
        {R"({"type":"offer","target":"","source":"1","pin":"","sdp":"v=0"})", true},
        {R"({"type":"offer","source":"1","pin":"","sdp":"v=0"})", false},
        {R"({"type":"ice","target":"999999999","source":"1","candidate":"c"})", false},
    };
    for (const auto& [text, elsewhere] : cases) {
        const auto message = read_incoming_message(text);
        // A dropped frame has no message to ask about, so stop before the dereference.
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(meant_for_another_device(*message, "246813579"), elsewhere) << text;
    }
}

TEST(SignalingWriters, WriteCompactJsonWithSortedKeys) {
    EXPECT_EQ(login_message("246813579"), R"({"id":"246813579","type":"login"})");
    EXPECT_EQ(ping_message(), R"({"type":"ping"})");
    // The candidate is itself JSON text and is carried as a string, not as a nested object, so its
    // quotes come out escaped.
    EXPECT_EQ(ice_message(R"({"candidate":"candidate:1 1 udp 100 192.168.1.20 50000 typ host","sdpMLineIndex":0,"sdpMid":""})",
                          "987654321"),
              R"({"candidate":"{\"candidate\":\"candidate:1 1 udp 100 192.168.1.20 50000 typ host\",\"sdpMLineIndex\":0,\"sdpMid\":\"\"}","target":"987654321","type":"ice"})");
    // An absent session id is written as null rather than left out, a form the reader above also
    // takes as absent.
    EXPECT_EQ(login_result_message("987654321", false, "...", std::nullopt),
              R"({"message":"...","sessionId":null,"success":false,"target":"987654321","type":"login_result"})");
    EXPECT_EQ(login_result_message("1", true, "ok", "s9"),
              R"({"message":"ok","sessionId":"s9","success":true,"target":"1","type":"login_result"})");
}

TEST(SignalingWriters, EscapeOnlyQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(login_result_message("1", true, "a\"b\\c/d\x01\n密碼", std::nullopt),
              "{\"message\":\"a\\\"b\\\\c/d\\u0001\\n密碼\",\"sessionId\":null,\"success\":true,\"target\":\"1\","
              "\"type\":\"login_result\"}");
}

}  // namespace
}  // namespace ovra
