/*
 * Fixes how engine events look to the page: an event name, and a payload that is a JSON string.
 * Signaling messages are first written as a compact object, and that text is then quoted as a
 * string; log lines and status are quoted directly. A kind with no message text, or with no event
 * at all, gives an empty optional.
 */
#include "ui/ui_events.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

TEST(SignalingMessageText, ExactCompactObjectsWithKeysInByteOrderAndNullForAbsentFields) {
    struct Case {
        SignalingEvent event;
        std::string text;
    };
    // Optional fields left empty appear as null. An Offer is built here without its target and its
    // text has no target key, while a log request does carry its own.
    const std::vector<Case> cases = {
        {event::Offer{"305172648", "1234", "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n", std::nullopt},
         R"({"pin":"1234","sdp":"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n","sessionId":null,"source":"305172648","type":"offer"})"},
        {event::Offer{"1", "", "s", "abc"}, R"({"pin":"","sdp":"s","sessionId":"abc","source":"1","type":"offer"})"},
        {event::Answer{"2", "sdp", std::nullopt}, R"({"sdp":"sdp","sessionId":null,"source":"2","type":"answer"})"},
        {event::Ice{"3", R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host"})", "s1"},
         R"({"candidate":"{\"candidate\":\"candidate:1 1 udp 1 10.0.0.1 5000 typ host\"}","sessionId":"s1","source":"3","type":"ice"})"},
        {event::Error{"Target 9 not online"}, R"({"message":"Target 9 not online","type":"error"})"},
        {event::CustomRequestLogs{"4", "5"}, R"({"source":"4","target":"5","type":"custom_request_logs"})"},
        {event::LoginRequired{"6", "locked", std::nullopt},
         R"({"platform":null,"reason":"locked","source":"6","type":"login_required"})"},
        {event::LoginRequired{"6", "locked", "windows"},
         R"({"platform":"windows","reason":"locked","source":"6","type":"login_required"})"},
        {event::LoginResult{"7", false, "密碼錯誤", std::nullopt},
         R"({"message":"密碼錯誤","sessionId":null,"source":"7","success":false,"type":"login_result"})"},
        {event::Error{"tab\there \"q\" \\ \x01"}, R"({"message":"tab\there \"q\" \\ \u0001","type":"error"})"},
    };
    for (const auto& c : cases) {
        auto text = signaling_message_text(c.event);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        // The page receives that text as a JSON string.
        EXPECT_EQ(ui_event_for(c.event), (UiEvent{kSignalingMessageEvent, json_string(c.text)}));
    }
}

TEST(UiEventFor, LogAndStatusAreJsonStringsAndLoginInputIsNeverAnEvent) {
    EXPECT_EQ(ui_event_for(event::Log{"[Native] 已成功建立 WebSocket 連線\n"}),
              (UiEvent{kSignalingLogEvent, "\"[Native] 已成功建立 WebSocket 連線\\n\""}));
    EXPECT_EQ(ui_event_for(event::Status{"online"}), (UiEvent{kSignalingStatusEvent, "\"online\""}));
    // This event holds passwords; the empty result keeps them off the page.
    EXPECT_EQ(ui_event_for(event::LoginInput{"8", "user", "auth", "login", "s"}), std::nullopt);
    EXPECT_EQ(signaling_message_text(event::Log{"x"}), std::nullopt);
    // Invalid UTF-8 from the network never breaks the payload.
    EXPECT_EQ(json_string("a\xff" "b"), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace ovra
