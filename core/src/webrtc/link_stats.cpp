#include "webrtc/link_stats.hpp"

#include "media/quality_policy.hpp"
#include "webrtc/peer_connection.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

namespace ovra {
namespace {

// Store and publish the target for `stats` when it differs from the stored one. The caller holds
// the link_stats lock (the fixed lock order).
Task<void> publish_when_changed(const LinkQualityState& quality, const LinkStats& stats) {
    const QualityTarget target = select_quality_tier(quality, stats);
    auto stored = co_await quality.quality_target->lock();
    if (*stored == target) co_return;
    *stored = target;
    quality.quality_watch->publish(target);
}

std::uint32_t rounded_ms(float smoothed) noexcept {
    const float r = std::round(smoothed);
    if (!(r > 0.0f)) return 0;  // negative and NaN
    if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

}  // namespace

std::uint32_t round_trip_ms(double seconds) noexcept {
    const double ms = seconds * 1000.0;
    if (!(ms > 0.0)) return 0;
    if (ms >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

void LinkSmoothing::add(const RemoteInboundRtpStats& report) {
    if (!report.round_trip_time_s) return;
    const std::uint32_t r = round_trip_ms(*report.round_trip_time_s);
    if (r == 0) return;
    const float l = static_cast<float>(report.fraction_lost.value_or(0.0));
    const float rf = static_cast<float>(r);
    rtt_ms = rtt_ms ? *rtt_ms * 0.75f + rf * 0.25f : rf;
    loss = loss ? *loss * 0.75f + l * 0.25f : l;
}

LinkStats LinkSmoothing::apply(const LinkStats& stored) const {
    LinkStats next = stored;
    if (rtt_ms) next.rtt_ms = rounded_ms(*rtt_ms);
    if (loss) next.loss_rate = *loss;
    return next;
}

void spawn_link_stats_task(Runtime& runtime, LinkQualityState quality, std::shared_ptr<PeerConnection> peer) {
    runtime.spawn(link_stats_task(std::move(quality), std::move(peer)));
}

Task<void> link_stats_task(LinkQualityState quality, std::shared_ptr<PeerConnection> peer,
                           std::chrono::milliseconds period) {
    LinkSmoothing smoothing;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        if (peer->connection_state() == PeerConnectionState::Closed) co_return;
        const LinkReport report = co_await peer->link_report();
        if (report.video) smoothing.add(*report.video);
        LinkStats stored = co_await snapshot_link_stats(quality);
        LinkStats next = smoothing.apply(stored);
        if (report.relayed) next.is_relay = *report.relayed;
        auto stats = co_await quality.link_stats->lock();
        *stats = next;
        co_await publish_when_changed(quality, next);
    }
}

Task<LinkStats> snapshot_link_stats(const LinkQualityState& quality) {
    auto stats = co_await quality.link_stats->lock();
    co_return *stats;
}

std::string shortest_decimal(float value) {
    if (std::isnan(value)) return "NaN";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

Task<void> trigger_network_simulation(const LinkQualityState& quality, std::uint32_t rtt_ms, float loss_rate,
                                      bool is_relay) {
    std::cout << "[DEBUG] 收到網路模擬請求: " + std::to_string(rtt_ms) + " ms, " + shortest_decimal(loss_rate) +
                     "%, relay: " + (is_relay ? "true" : "false") + '\n'
              << std::flush;
    const LinkStats next{rtt_ms, loss_rate, is_relay};
    auto stats = co_await quality.link_stats->lock();
    *stats = next;
    co_await publish_when_changed(quality, next);
}

nlohmann::json connection_status_json(const QualityTarget& target, const LinkStats& stats) {
    const double loss = static_cast<double>(stats.loss_rate);
    nlohmann::json status = nlohmann::json::object();
    status["bitrate_limit_kbps"] = target.bitrate_kbps;
    status["color_format"] = target.yuv420 ? "color_yuv420" : "color_yuv444";
    status["connection_type"] = stats.is_relay ? "Relay" : "P2PDirect";
    status["file_transfer_enabled"] = false;
    status["packet_loss_rate"] = std::isfinite(loss) ? nlohmann::json(loss) : nlohmann::json(nullptr);
    status["rtt_ms"] = stats.rtt_ms;
    status["target_fps"] = target.fps;
    return status;
}

Task<nlohmann::json> connection_status(const LinkQualityState& quality) {
    QualityTarget target;
    {
        auto stored = co_await quality.quality_target->lock();
        target = *stored;
    }
    const LinkStats stats = co_await snapshot_link_stats(quality);
    co_return connection_status_json(target, stats);
}

}  // namespace ovra
