/*
 * Pins the choice of bitrate and picture size from round-trip time, packet loss and the
 * transfer-priority flag. The table calls the rule with a plain flag, and the last test lets it
 * read the flag from the shared link state.
 */
#include "media/quality_policy.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace ovra;

namespace {
struct TierCase {
    std::uint32_t rtt;
    float loss;
    bool priority;
    std::uint32_t kbps, width, height;
};
}  // namespace

TEST(QualityPolicy, TableRowsBoundariesAndTransferPriority) {
    const float nan = std::nanf("");
    // Priority caps the bitrate at 8000 and leaves the size alone; rows already at 6000 or 4000
    // stay there. Comparisons with NaN are false, so an unknown loss leaves the choice to the
    // round-trip time.
    const TierCase cases[] = {
        {10, 0.0f, false, 12000, 2560, 1440},
        {10, 0.0f, true, 8000, 2560, 1440},
        {80, 0.0f, false, 12000, 2560, 1440},
        {81, 0.0f, false, 10000, 2560, 1440},
        {180, 0.0f, false, 10000, 2560, 1440},
        {180, 0.0f, true, 8000, 2560, 1440},
        {181, 0.0f, false, 8000, 1920, 1080},
        {181, 0.0f, true, 8000, 1920, 1080},
        {10, 0.15f, false, 6000, 1920, 1080},       // not above 0.15 in single precision
        {10, 0.1500001f, false, 4000, 1600, 900},
        {10, 0.05f, false, 8000, 1920, 1080},       // exactly 0.05: row 3
        {50, 0.02f, false, 12000, 2560, 1440},      // exactly 0.02: row 4
        {50, 0.0200001f, false, 8000, 1920, 1080},
        {5, 0.2f, false, 4000, 1600, 900},
        {5, 0.2f, true, 4000, 1600, 900},
        {1000, 0.06f, true, 6000, 1920, 1080},
        {100, nan, false, 10000, 2560, 1440},
        {10, nan, false, 12000, 2560, 1440},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rtt " << c.rtt << " loss " << c.loss << " prio " << c.priority);
        const auto t = select_quality_tier(c.priority, LinkStats{c.rtt, c.loss, false});
        EXPECT_EQ(t.bitrate_kbps, c.kbps);
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        EXPECT_EQ(t.fps, 30u);
        EXPECT_TRUE(t.yuv420);
    }
    // 0.15f is really about 0.150000006. Compared with the double 0.15 it would count as above the
    // limit, and its row in the table would drop to 4000.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(0.15f), 0x3E19999Au);
}

TEST(QualityPolicy, ReadsThePriorityFlagOfTheLinkState) {
    LinkQualityState state;
    EXPECT_EQ(select_quality_tier(state, LinkStats{}).bitrate_kbps, 12000u);
    // The same state object now gives the lower rate, so the flag is read on each call.
    state.transfer_priority->store(true);
    EXPECT_EQ(select_quality_tier(state, LinkStats{}).bitrate_kbps, 8000u);
}
