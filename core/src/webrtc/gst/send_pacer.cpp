#include "webrtc/gst/send_pacer.hpp"

#include <algorithm>

namespace ovra::gst {

SendPacer::SendPacer(std::uint64_t rate_bytes_per_second, std::size_t burst_bytes) noexcept
    : rate_(std::max<std::uint64_t>(rate_bytes_per_second, 1)), burst_(cost(burst_bytes)) {}

std::chrono::nanoseconds SendPacer::cost(std::size_t bytes) const noexcept {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes * 1'000'000'000.0 / double(rate_)));
}

SendPacer::Clock::duration SendPacer::delay_for(std::size_t bytes, Clock::time_point now) noexcept {
    // The bucket holds `burst_` less what is booked beyond now; an idle spell refills it no further.
    empty_at_ = std::max(empty_at_, now) + cost(bytes);
    return std::max<Clock::duration>(empty_at_ - now - burst_, Clock::duration::zero());
}

}  // namespace ovra::gst
