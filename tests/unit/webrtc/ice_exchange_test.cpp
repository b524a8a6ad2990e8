#include "webrtc/ice_exchange.hpp"
#include "webrtc/fake/fake_peer_connection.hpp"

#include "unit/webrtc/session_fixture.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

const IceCandidateInit kLocal{"candidate:1 1 UDP 2015363327 10.88.0.1 40249 typ host", "", 0, std::nullopt};

TEST(IceExchange, TheTwoJsonFormsOfALocalCandidate) {
    EXPECT_EQ(candidate_json_text(kLocal),
              R"({"candidate":"candidate:1 1 UDP 2015363327 10.88.0.1 40249 typ host","sdpMLineIndex":0,"sdpMid":""})");
    EXPECT_EQ(candidate_event_payload(kLocal),
              R"({"candidate":"candidate:1 1 UDP 2015363327 10.88.0.1 40249 typ host","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
    const IceCandidateInit bare{"candidate:x", std::nullopt, std::nullopt, "u"};
    EXPECT_EQ(candidate_json_text(bare), R"({"candidate":"candidate:x","sdpMLineIndex":null,"sdpMid":null})");
    EXPECT_EQ(candidate_event_payload(bare), R"({"candidate":"candidate:x","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":"u"})");
}

// Runs the local-candidate handler once and waits until its task has sent or emitted.
struct Forwarded {
    std::vector<std::string> queued;
    std::vector<test::EmittedEvent> events;
    std::string out;
};
// `viewer`: the session's own viewer ID.
Forwarded forward_one(test::FakeApp& app, std::optional<Channel<std::string>::Receiver>& rx,
                      std::string viewer = "305172648") {
    testing::internal::CaptureStdout();
    auto handler = on_local_ice_candidate(app, std::move(viewer));
    handler(std::nullopt);  // end of gathering: nothing at all
    handler(kLocal);
    Forwarded f;
    test::eventually([&] {
        if (rx) {
            while (auto m = rx->try_recv()) f.queued.push_back(*m);
        }
        return !f.queued.empty() || !app.events().empty();
    });
    f.events = app.events();
    f.out = testing::internal::GetCapturedStdout();
    return f;
}

TEST(IceExchange, ALocalCandidateGoesToTheViewerThroughTheSignalingQueue) {
    test::FakeApp app;
    test::set_viewer(app, "305172648");
    auto [tx, rx] = Channel<std::string>::make(100);
    test::set_signaling_queue(app, tx);
    std::optional<Channel<std::string>::Receiver> receiver(std::move(rx));
    const auto f = forward_one(app, receiver);
    ASSERT_EQ(f.queued.size(), 1u);
    EXPECT_EQ(f.queued[0],
              R"({"candidate":"{\"candidate\":\"candidate:1 1 UDP 2015363327 10.88.0.1 40249 typ host\",\"sdpMLineIndex\":0,\"sdpMid\":\"\"}","target":"305172648","type":"ice"})");
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.out, "Native 信令已發送本機 ICE Candidate 至 305172648\n");
}

// A session's candidates go to its own viewer, whoever the viewer ID slot names now (a later build's
// viewer); once the slot is empty (the viewer was forgotten) they go to the page.
TEST(IceExchange, ACandidateGoesToItsOwnSessionsViewer) {
    test::FakeApp app;
    test::set_viewer(app, "900000002");
    auto [tx, rx] = Channel<std::string>::make(100);
    test::set_signaling_queue(app, tx);
    std::optional<Channel<std::string>::Receiver> receiver(std::move(rx));
    const auto f = forward_one(app, receiver, "900000001");
    ASSERT_EQ(f.queued.size(), 1u);
    EXPECT_NE(f.queued[0].find(R"("target":"900000001")"), std::string::npos) << f.queued[0];
    EXPECT_EQ(f.out, "Native 信令已發送本機 ICE Candidate 至 900000001\n");
}

TEST(IceExchange, WithoutViewerIdOrQueueOrWithAClosedQueueTheCandidateGoesToThePage) {
    const std::string event_payload = candidate_event_payload(kLocal);
    for (int variant = 0; variant < 4; ++variant) {
        test::FakeApp app;
        std::optional<Channel<std::string>::Receiver> receiver;
        if (variant != 0) test::set_viewer(app, "305172648");  // 0: the viewer ID slot emptied (forgotten)
        if (variant == 2) {                                      // 2: a queue whose receiver is gone
            auto [tx, rx] = Channel<std::string>::make(100);
            rx.close();
            test::set_signaling_queue(app, tx);
        }
        if (variant == 0 || variant == 3) {  // 1: no queue; 3: a session built without a viewer
            auto [tx, rx] = Channel<std::string>::make(100);
            test::set_signaling_queue(app, tx);
            receiver.emplace(std::move(rx));
        }
        const auto f = forward_one(app, receiver, variant == 3 ? "" : "305172648");
        ASSERT_EQ(f.events.size(), 1u) << variant;
        EXPECT_EQ(f.events[0], (test::EmittedEvent{"native-ice-candidate", event_payload}));
        EXPECT_EQ(f.out, "");
    }
}

TEST(IceExchange, CandidateInitRecordsTheHostReads) {
    struct Case {
        std::string text;
        std::string result;  // the candidate read, or the reader's text
    } cases[] = {
        {R"({"candidate":"c","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null,"extra":[1]})", "c"},
        {R"({"candidate":"c","sdpMid":null})", "c"},
        {R"({})", "missing field `candidate`"},
        {R"({"candidate":5})", "invalid type: number, expected a string"},
        {R"({"candidate":"c","sdpMLineIndex":-1})", "invalid value: integer out of range, expected u16"},
        {R"({"candidate":"c","sdpMLineIndex":18446744073709551615})", "invalid value: integer out of range, expected u16"},
        {R"({"candidate":"c","sdpMLineIndex":[[1]]})", "invalid type: array, expected u16"},
        // A NUL ends the text for the reader: what follows it must not be ignored.
        {std::string(R"({"candidate":"c"})") + '\0' + "trailing [[[", "the text holds a NUL byte"},
        {R"({"candidate":"c","sdpMid":1})", "invalid type: number, expected a string"},
        {R"([1])", "invalid type: array, expected struct RTCIceCandidateInit"},
    };
    for (auto& c : cases) {
        auto r = parse_candidate_init(c.text);
        EXPECT_EQ(r ? r->candidate : r.error(), c.result) << c.text;
    }
    EXPECT_TRUE(parse_candidate_init("not json").error().starts_with("parse error at line 1, column 2"));
}

// A value nested thousands deep exhausted the stack when the rejection wrote it back: the depth is
// refused before the text is read, whatever key holds it, and nothing of it is written back.
TEST(IceExchange, DeeplyNestedCandidateValuesAreRefusedBeforeReading) {
    for (const std::size_t depth : {129u, 9'000u, 200'000u}) {
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        for (const auto& text : {R"({"candidate":"c","sdpMLineIndex":)" + nested + "}", R"({"candidate":"c","x":)" + nested + "}"}) {
            auto r = parse_candidate_init(text);
            ASSERT_FALSE(r) << depth;
            EXPECT_EQ(r.error(), "nested too deeply");
        }
    }
    const std::string at_limit = R"({"candidate":"c","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(parse_candidate_init(at_limit));
}

TEST(IceExchange, AddingTheViewersCandidates) {
    test::FakeApp app;
    auto add = [&](std::string text) { return test::run_task([&] { return add_ice_candidate_to_native(app, text); }); };
    // Without a session: the empty text and "null" pass, anything else is refused before parsing.
    EXPECT_TRUE(add(""));
    EXPECT_TRUE(add("null"));
    EXPECT_EQ(add("not json").error(), "PeerConnection 尚未建立");

    auto pc = std::make_shared<FakePeerConnection>();
    test::set_active(app, pc);
    EXPECT_TRUE(add(""));
    EXPECT_TRUE(add("null"));
    EXPECT_TRUE(add("not json").error().starts_with("JSON 解析失敗: parse error"));
    EXPECT_EQ(add("{}").error(), "JSON 解析失敗: missing field `candidate`");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(add(R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":0})"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "已成功加入遠端 ICE Candidate\n");
    ASSERT_EQ(pc->candidates().size(), 1u);
    EXPECT_EQ(pc->candidates()[0], (IceCandidateInit{"candidate:1 1 udp 1 10.0.0.1 9 typ host", "0", 0, std::nullopt}));

    pc->add_candidate_error = "invalid ICE candidate: too few fields";
    EXPECT_EQ(add(R"({"candidate":"x"})").error(), "invalid ICE candidate: too few fields");
}

}  // namespace
}  // namespace ovra
