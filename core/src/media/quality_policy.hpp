// Adaptive quality policy: turns the measured link (round-trip time, loss) into the target the main
// video is encoded at. Pure apart from an atomic load of the transfer-priority flag; no lock, no
// allocation. The first matching row wins:
//   loss > 0.15 -> 4000 kbit/s 1600x900 | loss > 0.05 -> 6000 1920x1080 |
//   rtt >= 181 or loss > 0.02 -> 8000 1920x1080 | rtt < 81 -> 12000 2560x1440 | else 10000 2560x1440
// With transfer priority the bitrate is capped at 8000. Loss is compared in single precision; NaN
// fails every loss test. fps is always 30 and yuv420 always true.
#pragma once

#include "engine/link_quality.hpp"

namespace ovra {

QualityTarget select_quality_tier(const LinkQualityState& state, const LinkStats& stats) noexcept;

// The same table with the priority flag given directly.
QualityTarget select_quality_tier(bool transfer_priority, const LinkStats& stats) noexcept;

}  // namespace ovra
