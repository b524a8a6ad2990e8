// The diagnose program against the test relay (through the endpoint override), against nothing,
// with an untrusted certificate and with a malformed endpoint. It exits with 0 when every step
// succeeded and with 1 when one failed.
#include "fixture.hpp"
#include "support/components.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace ovra::test {
namespace {

// Starts the diagnose program as a child process, captures its exit status and both output
// streams, and compares them with the expected transcript. The endpoint and the trusted CA reach
// the child through environment variables, so they must be set before it starts and stay set until
// it ends. For the successful run the relay's trace also confirms which login frame arrived.
struct Run {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Run run_diagnose(const std::string& url) {
    ScopedEnv endpoint("OVRA_SIGNALING_URL", url);
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes running at the same time from overwriting each other's
    // output.
    const auto out = dir / ("diagnose-out-" + std::to_string(::getpid()));
    const auto err = dir / ("diagnose-err-" + std::to_string(::getpid()));
    const int rc = std::system((std::string(OVRA_DIAGNOSE_BIN) + " >" + out.string() + " 2>" + err.string()).c_str());
    // WEXITSTATUS is only meaningful after a normal exit; otherwise the status is -1, which
    // matches neither expected code.
    Run r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

const std::string kBanner = "=== ovra 信令伺服器連線診斷工具 ===\n";

TEST(Diagnose, PrintsTheHandshakeResponseAndTheServersReply) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    const auto certs = TestCertificates::make();
    ScopedEnv trust("SSL_CERT_FILE", certs.ca.string());
    Relay relay(certs);
    const auto port = std::to_string(relay.port());
    const auto r = run_diagnose(relay.url());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The accept value depends on the random key of each handshake, so that line is copied from
    // the actual output. It is 55 characters long: 24 for the indented name with colon and space,
    // 2 quotes, 28 of base64 and the newline. If the line is missing, substr throws and the test
    // fails.
    EXPECT_EQ(r.out, kBanner + "嘗試解析 URL: " + relay.url() +
                         "\nURL 解析成功: Url { scheme: \"wss\", cannot_be_a_base: false, username: \"\", password: None, "
                         "host: Some(Domain(\"localhost\")), port: Some(" + port +
                         "), path: \"/ws\", query: None, fragment: None }\n"
                         "開始連線信令伺服器 ConnectAsync...\n連線成功！\n"
                         "HTTP 握手響應狀態碼: 101 Switching Protocols\nHTTP 響應頭:\n"
                         "  upgrade: \"websocket\"\n  connection: \"Upgrade\"\n" +
                         r.out.substr(r.out.find("  sec-websocket-accept: "), 55) +
                         "發送登入封包，ID: test_diag_123\n登入封包發送成功，等待 5 秒接收伺服器消息...\n"
                         "接收到伺服器訊息: Text(\"{\\\"type\\\":\\\"login_ok\\\",\\\"id\\\":\\\"test_diag_123\\\"}\")\n");
    // The trace comes through the relay's own pipe and may lag behind the child's exit, hence the
    // wait before the frames are counted.
    ASSERT_TRUE(relay.wait_for_frame(R"({"id":"test_diag_123","type":"login"})"));
    const auto frames = relay.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second, R"({"id":"test_diag_123","type":"login"})");
}

TEST(Diagnose, ReportsFailuresOnStandardErrorAndExitsWithOne) {
    OVRA_REQUIRE(relay_unavailable_reason().empty(), relay_unavailable_reason());
    const auto certs = TestCertificates::make();
    // A second, separately made CA, which did not sign the relay's certificate.
    const auto other = TestCertificates::make();
    Relay relay(certs);

    struct Case {
        std::string name, url, trusted_ca, err_prefix;
    };
    // The expected prefixes stop where the error details begin, and the host mismatch case leaves
    // even the kind of error open.
    const std::vector<Case> cases = {
        {"untrusted certificate", relay.url(), other.ca.string(),
         "連線失敗！\n錯誤詳情 (Error Root Cause): Tls {"},
        {"certificate for another host", "wss://127.0.0.2:" + std::to_string(relay.port()) + "/ws",
         certs.ca.string(), "連線失敗！\n錯誤詳情 (Error Root Cause): "},
        {"nothing listening", "wss://127.0.0.1:1/ws", certs.ca.string(),
         "連線失敗！\n錯誤詳情 (Error Root Cause): Io {"},
    };
    for (const auto& c : cases) {
        ScopedEnv trust("SSL_CERT_FILE", c.trusted_ca);
        const auto r = run_diagnose(c.url);
        EXPECT_EQ(r.status, 1) << c.name;
        // Standard output must end at the connecting line, which shows that no later step was
        // reported.
        EXPECT_TRUE(r.out.ends_with("開始連線信令伺服器 ConnectAsync...\n")) << c.name << r.out;
        EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << c.name << r.err;
        EXPECT_NE(r.err.find("\n錯誤說明: "), std::string::npos) << c.name;
    }
    // None of the failed connections may have got as far as sending a login.
    EXPECT_TRUE(relay.frames().empty());

    // Parsing fails before a connection is tried, so neither the connecting line nor a trusted CA
    // is needed here.
    const auto malformed = run_diagnose("wss://[bad/ws");
    EXPECT_EQ(malformed.status, 1);
    EXPECT_EQ(malformed.out, kBanner + "嘗試解析 URL: wss://[bad/ws\n");
    EXPECT_TRUE(malformed.err.starts_with("URL 解析失敗: ")) << malformed.err;
}

}  // namespace
}  // namespace ovra::test
