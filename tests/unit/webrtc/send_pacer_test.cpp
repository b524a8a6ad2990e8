// The token bucket that spreads a track's packets: bursts up to its size leave at once, the rest at
// its rate, and idle time refills it only up to its size.
#include "webrtc/gst/send_pacer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ovra::gst {
namespace {

using namespace std::chrono_literals;
using Clock = SendPacer::Clock;

// 1 MB/s: a 1000-byte packet costs 1 ms of sending time.
constexpr std::uint64_t kRate = 1'000'000;

TEST(SendPacer, AKeyFrameBurstIsSpreadAtTheRate) {
    SendPacer pacer(kRate, 4000);
    const Clock::time_point t0{1s};
    // Thirty packets handed over at once, each sent as soon as its hold is over.
    Clock::time_point now = t0;
    std::vector<Clock::duration> holds;
    for (int i = 0; i < 30; ++i) {
        const auto hold = pacer.delay_for(1000, now);
        holds.push_back(hold);
        now += hold;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(holds[i], 0ns) << "packet " << i << " fits the burst";
    for (int i = 4; i < 30; ++i) EXPECT_EQ(holds[i], 1ms) << "packet " << i;
    EXPECT_EQ(now - t0, 26ms);  // 30 KB at 1 MB/s, less the 4 KB burst
}

TEST(SendPacer, IdleTimeRefillsTheBucketOnlyToItsSize) {
    SendPacer pacer(kRate, 4000);
    Clock::time_point now{1s};
    for (int i = 0; i < 10; ++i) now += pacer.delay_for(1000, now);  // bucket empty
    now += 2ms;  // refills 2000 bytes
    EXPECT_EQ(pacer.delay_for(1000, now), 0ns);
    EXPECT_EQ(pacer.delay_for(1000, now), 0ns);
    EXPECT_EQ(pacer.delay_for(1000, now), 1ms);

    now += 10s;  // a long still screen: the next frame gets the burst again, not 10 s worth of it
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pacer.delay_for(1000, now), 0ns);
    EXPECT_EQ(pacer.delay_for(1000, now), 1ms);
}

TEST(SendPacer, APacketLargerThanTheBurstWaitsForItsExcess) {
    SendPacer pacer(kRate, 1000);
    EXPECT_EQ(pacer.delay_for(3000, Clock::time_point{1s}), 2ms);
}

}  // namespace
}  // namespace ovra::gst
