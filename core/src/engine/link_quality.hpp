// Link statistics and the video quality target they drive. LinkQualityState ties the link-statistics
// task and the network simulator (writers) to the capture loops (one watch receiver per session).
#pragma once

#include "engine/async_mutex.hpp"
#include "engine/watch.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ovra {

struct LinkStats {
    std::uint32_t rtt_ms = 10;
    float loss_rate = 0.0f;
    bool is_relay = false;
    friend bool operator==(const LinkStats&, const LinkStats&) = default;
};

struct QualityTarget {
    std::uint32_t fps = 30;
    std::uint32_t bitrate_kbps = 12000;
    std::uint32_t width = 2560;
    std::uint32_t height = 1440;
    bool yuv420 = true;
    friend bool operator==(const QualityTarget&, const QualityTarget&) = default;
};

struct LinkQualityState {
    std::shared_ptr<Guarded<LinkStats>> link_stats = std::make_shared<Guarded<LinkStats>>();
    std::shared_ptr<Guarded<QualityTarget>> quality_target = std::make_shared<Guarded<QualityTarget>>();
    std::shared_ptr<Watch<QualityTarget>> quality_watch = std::make_shared<Watch<QualityTarget>>(QualityTarget{});
    std::shared_ptr<std::atomic<bool>> transfer_priority = std::make_shared<std::atomic<bool>>(false);
};

// A receiver of the quality watch; it starts with the current value marked as seen.
inline Watch<QualityTarget>::Receiver subscribe_quality_target(const LinkQualityState& q) {
    return q.quality_watch->subscribe();
}

}  // namespace ovra
