// The signaling client and its commands against the test relay over real TLS on loopback. Timers run
// with a shortened second (SignalingConfig::second); the log texts still name nominal seconds.
#include "fixture.hpp"
#include "support/components.hpp"

#include "signaling/client.hpp"
#include "signaling/commands.hpp"
#include "support/netns.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

namespace ovra::test {
namespace {

const std::string kHost = "111111111";
const std::string kViewer = "222222222";

class SignalingClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (relay_unavailable_reason().empty()) certs_ = TestCertificates::make();
    }
    static void TearDownTestSuite() {
        if (certs_) std::filesystem::remove_all(certs_->dir);
    }
    void SetUp() override {
        state_ = new_engine_state();
        events_.emplace(rt_, *state_);
    }
    // Stops the signaling task and waits until every task holding the state has ended, so that no
    // task is left for the runtime to abandon.
    void TearDown() override {
        run_on(rt_, fire_abort());
        std::weak_ptr<EngineState> alive = state_;
        state_.reset();
        const auto deadline = Clock::now() + 30s;
        while (!alive.expired() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(alive.expired()) << "a signaling task did not end after its abort";
        std::this_thread::sleep_for(20ms);  // lets the forwarder see its queue end
        rt_.shutdown();
    }

    Task<void> fire_abort() {
        auto slot = co_await state_->signaling_abort.lock();
        if (*slot) (*slot)->close();
    }
    void start(const std::string& id, const std::string& url, Clock::duration second) {
        run_on(rt_, start_native_signaling(state_, id, "", SignalingConfig{url, second}));
    }
    TextResult<void> send(std::string text) { return run_on(rt_, send_custom_signaling_message(*state_, std::move(text))); }
    // A relay of the test's own, trusted, with the client logged in on it as kHost. `second` scales
    // the client's timings (its heartbeat gives up a relay that leaves a ping unanswered for half an
    // interval: 15 `second`s).
    Relay& online_on_relay(Clock::duration second = 100ms) {
        trust_.emplace("SSL_CERT_FILE", certs_->ca.string());
        relay_.emplace(*certs_);
        start(kHost, relay_->url(), second);
        EXPECT_TRUE(events_->wait_for(equals("status:online")));
        return *relay_;
    }

    // The texts recorded from the first entry matching `from` on.
    std::vector<std::string> texts_from(const std::function<bool(const std::string&)>& from, std::size_t nth = 1) {
        std::vector<std::string> out;
        std::size_t seen = 0;
        for (const auto& e : events_->entries()) {
            if (seen < nth && from(e.text)) ++seen;
            if (seen == nth) out.push_back(e.text);
        }
        return out;
    }

    static inline std::optional<TestCertificates> certs_;
    Runtime rt_{2, 1};
    std::shared_ptr<EngineState> state_;
    std::optional<EventRecorder> events_;
    std::optional<ScopedEnv> trust_;
    std::optional<Relay> relay_;
};

std::size_t count_frames(const std::vector<std::pair<int, std::string>>& frames, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](auto& f) { return f.second == text; }));
}

TEST_F(SignalingClient, LogsInRelaysBothWaysAndReconnectsWithBackOff) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    ScopedEnv trust("SSL_CERT_FILE", certs_->ca.string());
    auto relay = std::make_unique<Relay>(*certs_);
    const auto port = relay->port();
    start(kHost, relay->url(), 100ms);
    ASSERT_TRUE(events_->wait_for(equals("log:[Native] WebSocket 已登入並在背景執行")));
    EXPECT_EQ(texts_from(starts_with("log:")),
              (std::vector<std::string>{"log:[Native] 嘗試連線到信令伺服器: " + relay->url(), "status:connecting",
                                        "log:[Native] 已成功建立 WebSocket 連線，正在登入...", "status:online",
                                        "log:[Native] WebSocket 已登入並在背景執行"}));

    // The login is the first frame of the connection; a ping follows at once.
    ASSERT_TRUE(relay->log().wait_for(equals(R"(recv 1 "{\"type\":\"ping\"}")")));
    auto frames = relay->frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::make_pair(1, std::string(R"({"id":"111111111","type":"login"})")));
    EXPECT_EQ(frames[1], std::make_pair(1, std::string(R"({"type":"ping"})")));

    // Messages for the host's ID become bus events, in order; unknown types publish nothing.
    Peer viewer(relay->url(), kViewer);
    viewer.send(R"({"type":"offer","target":"111111111","pin":"pw","sdp":"v=0 o","sessionId":"s1"})");
    viewer.send(R"({"type":"custom_response_logs","target":"111111111","logs":["x"]})");
    viewer.send(R"({"type":"error","target":"111111111","message":"Connection rejected: Invalid Password"})");
    viewer.send(R"({"type":"login_input","target":"111111111","authPassword":"a","loginPassword":"b","sessionId":"s2"})");
    ASSERT_TRUE(events_->wait_for(starts_with("login_input:")));
    EXPECT_EQ(texts_from(starts_with("offer:")),
              (std::vector<std::string>{"offer:222222222|pw|v=0 o|s1",
                                        "log:[Native Signaling Server Error] Connection rejected: Invalid Password",
                                        "error:Connection rejected: Invalid Password",
                                        "login_input:222222222|-|a|b|s2"}));

    // A page text goes out unchanged.
    const std::string answer = R"({"type":"answer","target":"222222222","sdp":"v=0..."})";
    ASSERT_TRUE(send(answer).has_value());
    EXPECT_EQ(viewer.next(), R"({"type":"answer","target":"222222222","sdp":"v=0...","source":"111111111"})");
    ASSERT_TRUE(relay->wait_for_frame(answer));
    EXPECT_EQ(count_frames(relay->frames(), answer), 1u);

    // The relay dies: offline, then attempts after 5 s and 10 s (of the shortened clock). The events
    // are timed when the recorder sees them, which may be late; only the moment before the kill is
    // surely earlier than the client's first wait, so both attempts are measured from there.
    const auto killed = Clock::now();
    relay->kill();
    const auto dropped = events_->wait_for(equals("status:offline"));
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(events_->wait_for(equals("status:offline"), 3));
    auto after_drop = texts_from(equals("log:[Native Signaling] 讀取任務結束，連線中斷"));
    ASSERT_GE(after_drop.size(), 11u);
    after_drop.resize(11);
    for (auto* line : {&after_drop[5], &after_drop[9]}) {
        // The failure line carries the socket's error text; compare the rest of it.
        EXPECT_TRUE(line->starts_with("log:[Native Error] 連線信令伺服器失敗: ")) << *line;
        *line = line->substr(line->rfind(", "));
    }
    const std::string attempt = "log:[Native] 嘗試連線到信令伺服器: " + relay->url();
    EXPECT_EQ(after_drop, (std::vector<std::string>{
                              "log:[Native Signaling] 讀取任務結束，連線中斷", "status:offline",
                              "log:[Native Signaling] 連線已斷開，5秒後嘗試重新連線...", attempt, "status:connecting",
                              ", 10秒後重試", "status:offline", attempt, "status:connecting", ", 20秒後重試",
                              "status:offline"}));
    const auto entries = events_->entries();
    std::vector<Clock::time_point> connecting;
    for (const auto& e : entries) {
        if (e.text == "status:connecting" && e.at > dropped->at) connecting.push_back(e.at);
    }
    ASSERT_GE(connecting.size(), 2u);
    EXPECT_GE(connecting[0] - killed, 500ms);
    EXPECT_GE(connecting[1] - killed, 500ms + 1000ms);

    // The relay comes back on the same port: online again, and the back-off starts over at 5.
    relay = std::make_unique<Relay>(*certs_, port);
    ASSERT_TRUE(events_->wait_for(equals("status:online"), 2));
    relay->kill();
    EXPECT_TRUE(events_->wait_for(equals("log:[Native Signaling] 連線已斷開，5秒後嘗試重新連線..."), 2));
}

TEST_F(SignalingClient, EachMessageGoesOutAsOneFrameWhateverItsSize) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    ScopedEnv trust("SSL_CERT_FILE", certs_->ca.string());
    FrameRecorder server(*certs_);
    start(kHost, server.url(), 100ms);
    ASSERT_TRUE(events_->wait_for(equals("status:online")));
    // An offer as large as real ones with many candidates and codecs.
    std::string sdp = "v=0\r\n";
    while (sdp.size() < 40000) sdp += "a=candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host generation 0\r\n";
    const std::string offer = nlohmann::json{{"type", "offer"}, {"target", kViewer}, {"pin", ""}, {"sdp", sdp}}.dump();
    ASSERT_TRUE(send(offer).has_value());
    ASSERT_TRUE(server.wait_for([&](const FrameRecorder::Frame& f) { return f.payload == offer; }));
    for (const auto& f : server.frames()) {
        EXPECT_TRUE(f.fin && f.opcode == 1) << "fin " << f.fin << " opcode " << f.opcode << ", " << f.payload.size() << " bytes";
    }
    EXPECT_EQ(server.frames().front().payload, R"({"id":"111111111","type":"login"})");
}

// A stranger's messages above the client's cap are read to their end and dropped, whatever their size
// (the WebSocket layer's own limit of 16 MiB would end the connection); the connection stays and the
// messages after them arrive. The cap is exact: the relay's "source" makes up the last bytes.
TEST_F(SignalingClient, DropsMessagesAboveTheCapAndKeepsTheConnection) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    // Real seconds: the relay passing on 17 MiB on a busy machine can take longer than the 1.5 s a
    // shortened heartbeat waits for its pong, and the test is about the cap, not the heartbeat.
    Peer viewer(online_on_relay(1s).url(), kViewer);
    // An offer of `size` bytes as the host receives it, its SDP the letter `fill` repeated.
    auto offer = [](std::size_t size, char fill) {
        const std::string head = R"({"type":"offer","target":"111111111","pin":"","sdp":")";
        const std::string tail = R"("})";
        const std::size_t source = std::string(R"(,"source":"222222222")").size();
        return head + std::string(size - head.size() - tail.size() - source, fill) + tail;
    };
    viewer.send(offer(17 << 20, 'a'));
    viewer.send(offer(kMaxSignalingMessageBytes + 1, 'b'));
    viewer.send(offer(kMaxSignalingMessageBytes, 'c'));
    viewer.send(R"({"type":"error","target":"111111111","message":"after"})");
    ASSERT_TRUE(events_->wait_for(equals("error:after"), 1, 30s));
    const auto offers = texts_from(starts_with("offer:"));
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers.front().substr(0, 30), "offer:222222222||ccccccccccccc");
    EXPECT_EQ(events_->count(starts_with("offer:")), 1u);
    EXPECT_EQ(events_->count(equals("status:online")), 1u);
    EXPECT_EQ(events_->count(equals("status:offline")), 0u);
    EXPECT_EQ(events_->count(starts_with("log:[Native WS Error]")), 0u);
}

// A server that stops answering without closing (a half-open connection: the TCP path takes writes
// and nothing comes back) is given up once a ping goes unanswered, and the client logs in again. A
// quiet but live connection, whose server answers the pings, stays.
TEST_F(SignalingClient, GivesUpAServerThatLeavesAPingUnansweredAndLogsInAgain) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    ScopedEnv trust("SSL_CERT_FILE", certs_->ca.string());
    Relay relay(*certs_);
    TcpGate gate(relay.port());
    gate.release();
    start(kHost, "wss://localhost:" + std::to_string(gate.port()) + "/ws", 50ms);  // pings every 1.5 s
    ASSERT_TRUE(events_->wait_for(equals("status:online")));
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(events_->count(equals("status:offline")), 0u);

    gate.freeze();
    ASSERT_TRUE(events_->wait_for(equals("log:[Native] 心跳超時，主動重建信令連線")));
    // The login's last line comes after its status: wait for it, not for the status.
    ASSERT_TRUE(events_->wait_for(equals("log:[Native] WebSocket 已登入並在背景執行"), 2));
    EXPECT_EQ(texts_from(equals("log:[Native] 心跳超時，主動重建信令連線")),
              (std::vector<std::string>{"log:[Native] 心跳超時，主動重建信令連線", "status:offline",
                                        "log:[Native Signaling] 連線已斷開，5秒後嘗試重新連線...",
                                        "log:[Native] 嘗試連線到信令伺服器: wss://localhost:" + std::to_string(gate.port()) + "/ws",
                                        "status:connecting", "log:[Native] 已成功建立 WebSocket 連線，正在登入...",
                                        "status:online", "log:[Native] WebSocket 已登入並在背景執行"}));
    // The new connection carries messages again.
    Peer viewer(relay.url(), kViewer);
    viewer.send(R"({"type":"error","target":"111111111","message":"reachable"})");
    EXPECT_TRUE(events_->wait_for(equals("error:reachable")));
    EXPECT_EQ(count_frames(relay.frames(), R"({"id":"111111111","type":"login"})"), 2u);
}

// The host's log goes only to the viewer of the session that runs: a request from the last viewer
// after its session ended, or from anyone else during one, never reaches the page.
TEST_F(SignalingClient, PassesOnALogRequestOnlyFromTheViewerOfTheRunningSession) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    Peer viewer(online_on_relay().url(), kViewer);
    struct Case {
        bool session_running;
        std::string session_viewer;
        bool passed_on;
    };
    const Case cases[] = {{false, kViewer, false}, {true, "333333333", false}, {true, "", false}, {true, kViewer, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(n));
        state_->capture_active->store(c.session_running);
        run_on(rt_, [](std::shared_ptr<EngineState> s, std::string id) -> Task<void> {
            *co_await s->viewer_id->lock() = std::move(id);
        }(state_, c.session_viewer));
        const auto before = events_->count(starts_with("custom_request_logs:"));
        viewer.send(R"({"type":"custom_request_logs","target":"111111111","source":"222222222"})");
        const std::string marker = "error:case " + std::to_string(n);
        viewer.send(R"({"type":"error","target":"111111111","message":"case )" + std::to_string(n++) + R"("})");
        ASSERT_TRUE(events_->wait_for(equals(marker)));
        EXPECT_EQ(events_->count(starts_with("custom_request_logs:")) - before, c.passed_on ? 1u : 0u);
    }
}

TEST_F(SignalingClient, RefusesACertificateTheSystemDoesNotTrustAndDropsTextsWhileOffline) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    const auto other = TestCertificates::make();
    ScopedEnv trust("SSL_CERT_FILE", other.ca.string());
    Relay relay(*certs_);
    start(kHost, relay.url(), 10ms);
    const auto failed = events_->wait_for(starts_with("log:[Native Error] 連線信令伺服器失敗: "));
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->text.find("certificate verify failed"), std::string::npos) << failed->text;
    EXPECT_TRUE(send(R"({"type":"answer","target":"2","sdp":"x"})").has_value());  // accepted, then dropped
    EXPECT_TRUE(events_->wait_for(starts_with("log:[Native Error] 連線信令伺服器失敗: "), 2));
    EXPECT_TRUE(relay.frames().empty());
    EXPECT_EQ(events_->count(equals("status:online")), 0u);
    std::filesystem::remove_all(other.dir);
}

TEST_F(SignalingClient, ServerThatNeverAnswersTimesOutAndBacksOffUpToSixtySeconds) {
    TcpGate silent;  // accepts and never answers
    start(kHost, "wss://localhost:" + std::to_string(silent.port()) + "/ws", 10ms);
    ASSERT_TRUE(events_->wait_for(starts_with("log:[Native Error] 連線信令伺服器逾時 (15s)，"), 6, 30s));
    std::vector<std::string> waits;
    for (const auto& e : events_->entries()) {
        if (e.text.starts_with("log:[Native Error] 連線信令伺服器逾時 (15s)，")) waits.push_back(e.text.substr(e.text.rfind("，") + 3));
    }
    waits.resize(6);
    EXPECT_EQ(waits, (std::vector<std::string>{"5秒後重試", "10秒後重試", "20秒後重試", "40秒後重試", "60秒後重試", "60秒後重試"}));
    const auto first = texts_from(starts_with("log:[Native] 嘗試連線"));
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[1], "status:connecting");
    EXPECT_EQ(first[3], "status:offline");
}

TEST_F(SignalingClient, UnparsableEndpointRetriesWithoutPublishingAStatusBeyondConnecting) {
    start(kHost, "wss://[bad/ws", 10ms);
    ASSERT_TRUE(events_->wait_for(starts_with("log:[Native Error] URL 解析錯誤: "), 2));
    EXPECT_EQ(events_->count(equals("status:offline")), 0u);
    EXPECT_EQ(events_->count(equals("status:connecting")), events_->count(starts_with("log:[Native Error] URL 解析錯誤: ")));
}

TEST_F(SignalingClient, ATaskReplacedWhileOpeningNeverLogsIn) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    ScopedEnv trust("SSL_CERT_FILE", certs_->ca.string());
    Relay relay(*certs_);
    TcpGate gate(relay.port());
    const std::string url = "wss://localhost:" + std::to_string(gate.port()) + "/ws";
    start(kHost, url, 100ms);
    for (auto deadline = Clock::now() + 10s; gate.accepted() < 1 && Clock::now() < deadline;) std::this_thread::sleep_for(5ms);
    const auto before_restart = Clock::now();
    start(kHost, url, 100ms);
    EXPECT_GE(Clock::now() - before_restart, 300ms);
    for (auto deadline = Clock::now() + 10s; gate.accepted() < 2 && Clock::now() < deadline;) std::this_thread::sleep_for(5ms);
    gate.release();
    ASSERT_TRUE(events_->wait_for(equals("status:online")));
    Peer viewer(relay.url(), kViewer);
    viewer.send(R"({"type":"offer","target":"111111111","pin":"","sdp":"v=0"})");
    ASSERT_TRUE(events_->wait_for(starts_with("offer:")));
    ASSERT_TRUE(send(R"({"type":"answer","target":"222222222","sdp":"a"})").has_value());
    EXPECT_TRUE(viewer.next());
    EXPECT_FALSE(viewer.next(300ms));
    EXPECT_EQ(count_frames(relay.frames(), R"({"id":"111111111","type":"login"})"), 1u);
    EXPECT_EQ(events_->count(equals("status:online")), 1u);
    EXPECT_EQ(events_->count(starts_with("offer:")), 1u);
}

// Binds a file holding `text` over `target` in the current mount namespace.
std::string bind_file(const std::string& target, const std::string& text) {
    const std::string path = "/tmp/ovra-bind-" + std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::string>{}(target));
    std::ofstream(path) << text;
    const bool bound = ::mount(path.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    const int error = errno;
    std::filesystem::remove(path);
    return bound ? std::string() : "cannot bind over " + target + ": " + std::strerror(error);
}

TEST(SignalingOpening, TheLimitHoldsWhateverTheNameResolverDoes) {
    // A network and mount namespace whose only name server is a local UDP port that never answers.
    OVRA_IN_NETNS(run, "ip link set lo up", []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no private mount namespace: ") + std::strerror(errno);
        }
        for (auto [file, text] : {std::pair{"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"},
                                  std::pair{"/etc/nsswitch.conf", "hosts: dns\n"}}) {
            if (auto why = bind_file(file, text); !why.empty()) return why;
        }
        const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return std::string("bind: ") + std::strerror(errno);

        Runtime rt(2, 1);
        auto state = new_engine_state();
        EventRecorder events(rt, *state);
        run_on(rt, start_native_signaling(state, kHost, "", SignalingConfig{"wss://signaling.ovra.test/ws", 20ms}));
        const auto failed = events.wait_for(starts_with("log:[Native Error] "), 1, 20s);
        return failed ? failed->text : "no failure line within 20 s";
    });
    EXPECT_EQ(run.output, "log:[Native Error] 連線信令伺服器逾時 (15s)，5秒後重試");
}

}  // namespace
}  // namespace ovra::test
