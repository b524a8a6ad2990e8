// Link statistics of an answering session, the network simulator and the connection status.
// - link_stats_task: once a second, while its peer connection is not closed, reads the viewer's
//   receiver report on the host's video, smooths round-trip time and loss (each new sample weighs
//   0.25, in single precision), stores them as the shared LinkStats and recomputes the quality
//   target, storing and publishing it only when it changed. A report without a round-trip time, or
//   one below 1 ms, is no sample: the stored values stay and the target is still recomputed. The
//   relayed flag is the selected candidate pair's, once the connection has one (until then the
//   stored flag stays).
// - trigger_network_simulation: stores the given figures unchecked, then recomputes and publishes the
//   target as the task does; a running session's next round measures the path again.
// - connection_status: the current target and link figures as the page's status object.
// Lock order: link_stats, then quality_target; nothing else is held meanwhile.
#pragma once

#include "engine/link_quality.hpp"
#include "engine/runtime.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ovra {

class PeerConnection;
struct RemoteInboundRtpStats;

inline constexpr std::chrono::milliseconds kLinkStatsPeriod{1000};

// The smoothing state of one session's task; both values are empty until the first sample.
struct LinkSmoothing {
    std::optional<float> rtt_ms;
    std::optional<float> loss;

    void add(const RemoteInboundRtpStats& report);
    // `stored` with the smoothed round-trip time (rounded half away from zero, saturated to u32) and
    // loss in place once a sample was taken; the relayed flag is kept.
    LinkStats apply(const LinkStats& stored) const;
};

// A round-trip time in seconds as whole milliseconds: truncated, clamped to u32, NaN gives 0.
std::uint32_t round_trip_ms(double seconds) noexcept;

void spawn_link_stats_task(Runtime& runtime, LinkQualityState quality, std::shared_ptr<PeerConnection> peer);
Task<void> link_stats_task(LinkQualityState quality, std::shared_ptr<PeerConnection> peer,
                           std::chrono::milliseconds period = kLinkStatsPeriod);

Task<LinkStats> snapshot_link_stats(const LinkQualityState& quality);

// Prints "[DEBUG] 收到網路模擬請求: {rtt} ms, {loss}%, relay: {relay}" on standard output, stores the
// figures and publishes the target when it changed.
Task<void> trigger_network_simulation(const LinkQualityState& quality, std::uint32_t rtt_ms, float loss_rate,
                                      bool is_relay);

// {"bitrate_limit_kbps","color_format","connection_type","file_transfer_enabled","packet_loss_rate",
//  "rtt_ms","target_fps"}; the loss is the single-precision value widened (0.05 reads
// 0.05000000074505806), null when not finite.
Task<nlohmann::json> connection_status(const LinkQualityState& quality);
nlohmann::json connection_status_json(const QualityTarget& target, const LinkStats& stats);

// A single-precision number in its shortest decimal form without exponent ("0.05", "1", "NaN").
std::string shortest_decimal(float value);

}  // namespace ovra
