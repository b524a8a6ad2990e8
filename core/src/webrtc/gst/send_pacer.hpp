// Spreads a track's outgoing RTP packets over time: the payloader hands over a whole frame's packets
// at once, and a key frame of a few hundred datagrams arriving in one go overflows the receive
// buffer of a relay (or of any socket on the way) that is not scheduled at that moment.
// A token bucket: packets leave at once while the bucket holds their size; it refills at `rate`
// bytes per second up to `burst` bytes. delay_for(bytes, now) books a packet of `bytes` and says how
// long to hold it before it leaves; the caller holds it that long and books the next one after.
// Not thread-safe: one pacer per track, used from the track's own streaming thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ovra::gst {

class SendPacer {
public:
    using Clock = std::chrono::steady_clock;

    SendPacer(std::uint64_t rate_bytes_per_second, std::size_t burst_bytes) noexcept;

    Clock::duration delay_for(std::size_t bytes, Clock::time_point now) noexcept;

private:
    std::chrono::nanoseconds cost(std::size_t bytes) const noexcept;

    std::uint64_t rate_;
    std::chrono::nanoseconds burst_;
    // When the bucket, with every booked packet taken out, is empty again.
    Clock::time_point empty_at_{};
};

}  // namespace ovra::gst
