#include "webrtc/link_stats.hpp"

#include "../engine/run_task.hpp"
#include "webrtc/fake/fake_peer_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ovra;
using namespace ovra::test;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

RemoteInboundRtpStats report(std::optional<double> rtt_s, std::optional<double> lost) {
    return RemoteInboundRtpStats{1234, rtt_s, lost};
}

LinkStats stored(const LinkQualityState& q) { return run_task([&] { return snapshot_link_stats(q); }); }

Task<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(asio::use_awaitable);
}

QualityTarget stored_target(const LinkQualityState& q) {
    return run_task([&]() -> Task<QualityTarget> { co_return *co_await q.quality_target->lock(); });
}

}  // namespace

TEST(LinkStats, SmoothingOfReceiverReports) {
    struct Case {
        std::string what;
        std::vector<RemoteInboundRtpStats> reports;
        LinkStats expected;  // from the start values 10 ms, 0.0, relayed
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"first sample", {report(0.100, 0.1)}, {100, 0.1f, true}},
        {"second sample weighs a quarter", {report(0.100, 0.1), report(0.200, 0.0)}, {125, 0.075f, true}},
        {"halves round away from zero", {report(0.100, 0.0), report(0.102, 0.0)}, {101, 0.0f, true}},
        {"no round-trip time: no sample, even with loss", {report(std::nullopt, 0.9)}, {10, 0.0f, true}},
        {"below 1 ms: no sample", {report(0.0009, 0.5)}, {10, 0.0f, true}},
        {"NaN round-trip: no sample", {report(nan, 0.5)}, {10, 0.0f, true}},
        {"negative round-trip: no sample", {report(-0.5, 0.5)}, {10, 0.0f, true}},
        {"missing loss counts as none", {report(0.050, std::nullopt)}, {50, 0.0f, true}},
        {"fraction truncated, not rounded", {report(0.0505, 0.0)}, {50, 0.0f, true}},
        {"huge round-trip saturates", {report(1e12, 0.0)}, {4294967295u, 0.0f, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinkSmoothing s;
        for (const auto& r : c.reports) s.add(r);
        const LinkStats got = s.apply(LinkStats{10, 0.0f, true});
        EXPECT_EQ(got.rtt_ms, c.expected.rtt_ms);
        EXPECT_FLOAT_EQ(got.loss_rate, c.expected.loss_rate);
        EXPECT_TRUE(got.is_relay);
    }
    EXPECT_EQ(round_trip_ms(4294967.2955), 4294967295u);
    EXPECT_EQ(round_trip_ms(0.0015), 1u);
}

TEST(LinkStats, TaskStoresSmoothedFiguresPublishesChangesAndEndsWhenClosed) {
    LinkQualityState q;
    auto peer = std::make_shared<FakePeerConnection>();
    auto capture_loop = q.quality_watch->subscribe();
    std::vector<QualityTarget> published;
    auto listen = [&]() -> Task<void> {
        while (co_await capture_loop.changed()) published.push_back(capture_loop.borrow());
    };
    run_task([&]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        auto script = [&]() -> Task<void> {
            peer->stats = report(0.300, 0.1);  // 300 ms, 10 %: 6000 kbit/s at 1920 x 1080
            while ((co_await snapshot_link_stats(q)).rtt_ms != 300) co_await sleep(5ms);
            peer->stats = std::nullopt;        // no report: the values stay, nothing is published
            co_await sleep(50ms);
            peer->stats = report(0.300, 0.1);  // the same figures: the same target, nothing is published
            co_await sleep(50ms);
            (void)co_await peer->close();
        };
        asio::co_spawn(ex, script(), asio::detached);
        // The listener is cancelled once the task has ended.
        co_await (link_stats_task(q, peer, 10ms) || listen());
    });
    const LinkStats s = stored(q);
    EXPECT_EQ(s.rtt_ms, 300u);
    EXPECT_FLOAT_EQ(s.loss_rate, 0.1f);
    EXPECT_EQ(published, (std::vector<QualityTarget>{{30, 6000, 1920, 1080, true}}));
    EXPECT_EQ(stored_target(q), (QualityTarget{30, 6000, 1920, 1080, true}));
}

TEST(LinkStats, TheRelayedFlagIsTheSelectedPairs) {
    LinkQualityState q;
    auto peer = std::make_shared<FakePeerConnection>();
    std::vector<std::string> types;  // the status's connection type as the path changes
    run_task([&]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        auto script = [&]() -> Task<void> {
            auto type_when = [&](bool relayed) -> Task<void> {
                while ((co_await snapshot_link_stats(q)).is_relay != relayed) co_await sleep(5ms);
                types.push_back((co_await connection_status(q))["connection_type"]);
            };
            peer->relayed = true;  // the viewer's media comes through a TURN relay
            co_await type_when(true);
            peer->relayed = std::nullopt;  // no pair in this report: the flag stays
            co_await sleep(50ms);
            types.push_back((co_await connection_status(q))["connection_type"]);
            peer->relayed = false;
            co_await type_when(false);
            (void)co_await peer->close();
        };
        asio::co_spawn(ex, script(), asio::detached);
        co_await link_stats_task(q, peer, 10ms);
    });
    EXPECT_EQ(types, (std::vector<std::string>{"Relay", "Relay", "P2PDirect"}));
}

TEST(LinkStats, SimulationStoresTheFiguresAndDrivesTheStatus) {
    LinkQualityState q;
    auto capture_loop = q.quality_watch->subscribe();
    testing::internal::CaptureStdout();
    run_task([&] { return trigger_network_simulation(q, 300, 0.1f, true); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] 收到網路模擬請求: 300 ms, 0.1%, relay: true\n");
    EXPECT_EQ(stored(q), (LinkStats{300, 0.1f, true}));
    ASSERT_TRUE(capture_loop.has_changed());
    EXPECT_EQ(capture_loop.borrow_and_update(), (QualityTarget{30, 6000, 1920, 1080, true}));
    EXPECT_EQ(run_task([&] { return connection_status(q); }).dump(),
              R"({"bitrate_limit_kbps":6000,"color_format":"color_yuv420","connection_type":"Relay",)"
              R"("file_transfer_enabled":false,"packet_loss_rate":0.10000000149011612,"rtt_ms":300,"target_fps":30})");

    // The same target again publishes nothing.
    run_task([&] { return trigger_network_simulation(q, 301, 0.1f, false); });
    EXPECT_FALSE(capture_loop.has_changed());
    EXPECT_EQ(stored(q).is_relay, false);
}

TEST(LinkStats, StatusTexts) {
    EXPECT_EQ(connection_status_json(QualityTarget{}, LinkStats{}).dump(),
              R"({"bitrate_limit_kbps":12000,"color_format":"color_yuv420","connection_type":"P2PDirect",)"
              R"("file_transfer_enabled":false,"packet_loss_rate":0.0,"rtt_ms":10,"target_fps":30})");
    EXPECT_EQ(connection_status_json(QualityTarget{}, LinkStats{10, 0.05f, false})["packet_loss_rate"].dump(),
              "0.05000000074505806");
    EXPECT_EQ(connection_status_json(QualityTarget{}, LinkStats{10, std::numeric_limits<float>::infinity(), false})
                  ["packet_loss_rate"].dump(),
              "null");
    QualityTarget yuv444;
    yuv444.yuv420 = false;
    EXPECT_EQ(connection_status_json(yuv444, LinkStats{})["color_format"], "color_yuv444");

    const std::pair<float, std::string> decimals[] = {
        {0.05f, "0.05"}, {0.1f, "0.1"}, {1.0f, "1"}, {0.0f, "0"}, {1e-7f, "0.0000001"}, {std::nanf(""), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& [value, text] : decimals) EXPECT_EQ(shortest_decimal(value), text);
}
