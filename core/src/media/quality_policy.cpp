/*
 * Picks the encoding target through one if-chain over loss and round-trip time, then applies the
 * transfer cap. The overload taking the link state loads the flag once and delegates, so both
 * share one table.
 */
#include "media/quality_policy.hpp"

#include <algorithm>

namespace ovra {

QualityTarget select_quality_tier(bool transfer_priority, const LinkStats& stats) noexcept {
    const float loss = stats.loss_rate;
    const std::uint32_t rtt = stats.rtt_ms;
    QualityTarget t;
    t.fps = 30;
    t.yuv420 = true;
    if (loss > 0.15f) {
        t.bitrate_kbps = 4000, t.width = 1600, t.height = 900;
    } else if (loss > 0.05f) {
        t.bitrate_kbps = 6000, t.width = 1920, t.height = 1080;
    } else if (rtt >= 181 || loss > 0.02f) {
        // Round trip 200 without loss lands here; 100 without loss takes the last branch at 10000.
        t.bitrate_kbps = 8000, t.width = 1920, t.height = 1080;
    } else if (rtt < 81) {
        t.bitrate_kbps = 12000, t.width = 2560, t.height = 1440;
    } else {
        t.bitrate_kbps = 10000, t.width = 2560, t.height = 1440;
    }
    // Only the bitrate drops: 12000 becomes 8000 still at 2560x1440, and 4000 stays.
    if (transfer_priority) t.bitrate_kbps = std::min<std::uint32_t>(t.bitrate_kbps, 8000);
    return t;
}

QualityTarget select_quality_tier(const LinkQualityState& state, const LinkStats& stats) noexcept {
    return select_quality_tier(state.transfer_priority->load(), stats);
}

}  // namespace ovra
