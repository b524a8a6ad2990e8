/*
 * Checks the RGBA/BGRX to I420 conversion and the thread pool by comparing their output with known
 * values. Exact plane values for solid colours fix the arithmetic, and a plain per-pixel reference
 * then serves as the oracle for random pictures, scaled and unscaled. That reference repeats the
 * single-precision index mapping, because one differently rounded index would pick another source
 * pixel and break the byte-for-byte comparison. Refused inputs and the pool's coverage and
 * exception handling are tested apart from the pictures.
 */
#include "media/colour_convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

using namespace ovra;

namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return px;
}

// The formulas written out plainly, pixel by pixel, as the reference for the fast path.
I420Picture reference(const std::vector<std::uint8_t>& px, std::uint32_t sw, std::uint32_t sh, std::uint32_t w,
                      std::uint32_t h, PixelOrder order) {
    // These must stay float: the index mapping under test rounds in single precision, and a double
    // here would select different pixels at some positions.
    const float fx = float(sw) / float(w), fy = float(sh) / float(h);
    const unsigned ro = order == PixelOrder::Rgba ? 0 : 2, bo = order == PixelOrder::Rgba ? 2 : 0;
    // Truncates the scaled position and clamps it to the last source pixel. From 97 to 66 columns,
    // x = 65 maps to 95.53 and so reads column 95.
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t sx = std::min(sw - 1, std::uint32_t(float(x) * fx));
        const std::uint32_t sy = std::min(sh - 1, std::uint32_t(float(y) * fy));
        const std::uint8_t* p = &px[(std::size_t(sy) * sw + sx) * 4];
        return std::array<int, 3>{p[ro], p[1], p[bo]};
    };
    I420Picture out;
    out.width = w, out.height = h;
    out.y.resize(std::size_t(w) * h);
    // Halving loses nothing only for even w and h, which every caller here passes.
    out.u.resize(std::size_t(w / 2) * (h / 2));
    out.v.resize(out.u.size());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto [r, g, b] = at(x, y);
            // Channels are ints, so the sums can't wrap before the shift; pure red gives (16830 +
            // 128) >> 8 = 66, plus 16 = 82.
            out.y[std::size_t(y) * w + x] = std::uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    for (std::uint32_t r = 0; r < h / 2; ++r)
        for (std::uint32_t i = 0; i < w / 2; ++i) {
            // Chroma goes through the same mapping at even output coordinates, so it samples the
            // very source pixel that the luma at (2i, 2r) uses.
            auto [R, G, B] = at(2 * i, 2 * r);
            // The sum may be negative and the shift rounds down, unlike a division: red gives
            // -9562 >> 8 = -38, hence 90, where / 256 would give 91.
            out.u[std::size_t(r) * (w / 2) + i] = std::uint8_t(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
            out.v[std::size_t(r) * (w / 2) + i] = std::uint8_t(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
        }
    return out;
}

}  // namespace

TEST(ColourConvert, SolidColoursGiveTheExactPlaneValues) {
    struct Case {
        std::uint8_t r, g, b, y, u, v;
    };
    const Case cases[] = {
        {255, 255, 255, 235, 128, 128},
        {0, 0, 0, 16, 128, 128},
        {255, 0, 0, 82, 90, 240},
        {0, 0, 255, 41, 240, 110},
        {250, 10, 130, 98, 145, 225},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        auto px = solid(64, 4, c.r, c.g, c.b);
        // No order is passed, so the expected values also pin the default to red in byte 0.
        auto out = convert_to_i420({px, 64, 4}, 64, 4);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->y[0], c.y);
        // Looking at both ends of the planes catches a conversion that stops before the last row
        // or column.
        EXPECT_EQ(out->y.back(), c.y);
        EXPECT_EQ(out->u[0], c.u);
        EXPECT_EQ(out->v.back(), c.v);
    }
}

TEST(ColourConvert, ChromaTakesTheTopLeftPixelOfEachBlockWithoutAveraging) {
    auto px = solid(2, 2, 255, 255, 255);
    px[0] = 255, px[1] = 0, px[2] = 0;  // top-left red, three white
    auto out = convert_to_i420({px, 2, 2}, 2, 2);
    ASSERT_TRUE(out);
    // Averaging the block's chroma would give about 118 here, (90 + 3 * 128) / 4, instead of 90.
    EXPECT_EQ(out->u[0], 90);
    EXPECT_EQ(out->v[0], 240);
    EXPECT_EQ(out->y[0], 82);
    EXPECT_EQ(out->y[3], 235);
}

TEST(ColourConvert, MappingIsComputedInSinglePrecision) {
    struct Case {
        std::uint32_t src, out, index, expected;
    };
    // Double precision or exact division would give 125, 63 and 107.
    const Case cases[] = {{1600, 768, 60, 124}, {1050, 900, 54, 62}, {1080, 1070, 107, 108}, {400, 400, 399, 399},
                          {1920, 1920, 1919, 1919}};
    for (const auto& c : cases) {
        const float f = float(c.src) / float(c.out);
        EXPECT_EQ(nearest_source_index(c.index, f, c.src - 1), c.expected) << c.src << "->" << c.out;
    }
    // Converting NaN or a negative product to an unsigned integer is undefined in C++, so such
    // factors have to be caught before the cast.
    EXPECT_EQ(nearest_source_index(5, std::nanf(""), 9), 0u);
    EXPECT_EQ(nearest_source_index(5, -1.0f, 9), 0u);
    EXPECT_EQ(nearest_source_index(9, 3.0f, 9), 9u);  // clamped to the last index
}

// Each case also goes into one picture kept across all of them, as an encoder keeps its own: larger
// and smaller sizes in turn leave planes of exactly the new size holding only the new frame.
TEST(ColourConvert, MatchesTheReferenceOnRandomPicturesScaledAndUnscaled) {
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    const Case cases[] = {{2560 / 8, 1440 / 8, 2560 / 8, 1440 / 8}, {1600, 32, 768, 16}, {130, 1050, 128, 900},
                          {1080, 6, 1070, 6},  {97, 61, 66, 40},   {400, 400, 400, 400}, {258, 4, 258, 4}};
    // The fixed seed gives the same pictures on every run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    I420Picture kept;
    for (const auto order : {PixelOrder::Rgba, PixelOrder::Bgrx}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
            std::vector<std::uint8_t> px(std::size_t(c.sw) * c.sh * 4);
            for (auto& b : px) b = std::uint8_t(rng());
            auto got = convert_to_i420({px, c.sw, c.sh, order}, c.w, c.h);
            ASSERT_TRUE(got);
            const auto want = reference(px, c.sw, c.sh, c.w, c.h, order);
            EXPECT_TRUE(std::equal(got->y.begin(), got->y.end(), want.y.begin()));
            EXPECT_TRUE(std::equal(got->u.begin(), got->u.end(), want.u.begin()));
            EXPECT_TRUE(std::equal(got->v.begin(), got->v.end(), want.v.begin()));
            ASSERT_TRUE(convert_to_i420({px, c.sw, c.sh, order}, c.w, c.h, kept));
            EXPECT_EQ(std::pair(kept.width, kept.height), std::pair(c.w, c.h));
            // Unlike the three-iterator std::equal above, this compares lengths too, so a tail
            // left over from a larger picture fails.
            EXPECT_TRUE(std::ranges::equal(kept.y, got->y));
            EXPECT_TRUE(std::ranges::equal(kept.u, got->u));
            EXPECT_TRUE(std::ranges::equal(kept.v, got->v));
        }
    }
}

TEST(ColourConvert, RefusesShortBuffersAndOddSizesWithoutReading) {
    auto px = solid(8, 8, 1, 2, 3);
    // 255 bytes where 8 x 8 pixels need 256.
    std::span<const std::uint8_t> short_by_one(px.data(), px.size() - 1);
    EXPECT_FALSE(convert_to_i420({short_by_one, 8, 8}, 8, 8));
    EXPECT_FALSE(convert_to_i420({px, 8, 8}, 7, 8));
    EXPECT_FALSE(convert_to_i420({px, 8, 8}, 0, 0));
    EXPECT_FALSE(convert_to_i420({{}, 0, 0}, 2, 2));
    // Downscaling never samples the last column when the map stops short of it.
    EXPECT_TRUE(convert_to_i420({px, 8, 8}, 4, 4));
}

TEST(DataParallelPool, CoversEveryIndexOnceAndPassesFailuresToTheCaller) {
    DataParallelPool pool(4);
    std::vector<int> hits(1001);
    pool.parallel_for(hits.size(), 7, [&](std::size_t b, std::size_t e) {
        // Needs no lock as long as the ranges don't overlap, since each index is its own int; a
        // skipped index stays 0 and fails the count.
        for (auto i = b; i < e; ++i) ++hits[i];
    });
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1001);
    EXPECT_THROW(pool.parallel_for(100, 1, [](std::size_t b, std::size_t) {
        // Throws only if some range begins exactly at 50, which the grain of 1 is there to bring
        // about.
        if (b == 50) throw std::runtime_error("row failed");
    }), std::runtime_error);
    // Writes just the first index of each range, so hits[2] becomes 9 only when a range starts at
    // 2.
    pool.parallel_for(3, 1, [&](std::size_t b, std::size_t) { hits[b] = 9; });  // still usable
    EXPECT_EQ(hits[2], 9);
}
