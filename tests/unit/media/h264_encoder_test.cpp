/*
 * Runs solid-colour RGBA pictures through the H.264 encoder and checks the bitstream, either by
 * splitting it into NAL units or by decoding it again for size, colour and key frames. Settings
 * come from init, may be changed by reconfigure, and are put to use by the next encode, which is
 * where values the codec can't take are reported. One test goes past the wrapper and asks the
 * codec library which parameters it holds. The size rule and the creation of the streamer's
 * encoders are checked on their own.
 */
#include "media/h264_encoder.hpp"
#include "media/h264_codec.hpp"
#include "media/video_streamer.hpp"

#include "../../support/h264_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ovra;
using test::has_idr_slice;
using test::H264TestDecoder;

namespace {
// Four bytes per pixel, rows without padding, alpha opaque. The cast makes the size a size_t
// product, so it can't wrap at 32 bits.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return px;
}
using Size = std::pair<std::uint32_t, std::uint32_t>;

// Each NAL unit of an Annex-B access unit: its type and the bytes after its header.
std::vector<std::pair<int, std::span<const std::uint8_t>>> nal_units(std::span<const std::uint8_t> au) {
    // The spans point into `au`, so the access unit has to outlive the result.
    std::vector<std::pair<int, std::span<const std::uint8_t>>> out;
    // The bound leaves room for the header byte after a start code; a start code at the very end
    // is ignored.
    for (std::size_t i = 0; i + 3 < au.size(); ++i) {
        // Looks for the three-byte start code. A four-byte one matches one byte later, and its
        // leading zero stays at the end of the unit before it.
        if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
        // The previous unit was opened up to the end of the buffer; now its real end is known.
        if (!out.empty()) out.back().second = std::span(out.back().second.data(), au.data() + i);
        // The low five bits of the header are the type: 0x65 gives 5, an IDR slice, and 0x67 gives
        // 7, an SPS.
        out.emplace_back(au[i + 3] & 0x1F, au.subspan(i + 4));
        // Together with the loop's own step this moves past the start code and the header.
        i += 3;
    }
    return out;
}

int count_nal(std::span<const std::uint8_t> au, int type) {
    const auto units = nal_units(au);
    return int(std::count_if(units.begin(), units.end(), [&](const auto& u) { return u.first == type; }));
}
}  // namespace

TEST(H264TargetSize, FitsTheTargetInsideTheSourceWithoutScalingUp) {
    struct Case {
        std::optional<EncoderSettings> settings;
        std::uint32_t sw, sh;
        Size expected;
    };
    // Bitrate and frame rate are the same in each row, as the rule under test concerns the size
    // alone.
    auto target = [](std::uint32_t w, std::uint32_t h) { return std::optional(EncoderSettings{w, h, 1000, 30}); };
    // The target is scaled by the smaller of the two source/target ratios, at most 1. A 1280x1024
    // source gives 0.5 for a 2560x1440 target, hence 1280x720. Sides are then cut to even numbers
    // of at least 2, so 1365 becomes 1364 and 1 becomes 2.
    const Case cases[] = {
        {target(2560, 1440), 2560, 1440, {2560, 1440}},
        {target(2560, 1440), 1920, 1080, {1920, 1080}},  // s = 0.75
        {target(2560, 1440), 1280, 1024, {1280, 720}},   // s = min(0.5, 0.711)
        {target(1365, 768), 1920, 1080, {1364, 768}},
        {target(1, 1), 1920, 1080, {2, 2}},
        {target(1920, 1080), 2560, 1600, {1920, 1080}},  // larger source: target kept, aspect ignored
        {target(400, 400), 400, 400, {400, 400}},
        {target(0, 0), 640, 480, {2, 2}},
        {std::nullopt, 1001, 777, {1000, 776}},           // never initialised: the source size
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h264_target_size(c.settings, c.sw, c.sh), c.expected) << c.sw << "x" << c.sh;
    }
}

TEST(H264Encoder, ReconfigureBeforeInitFailsAndCreatesNothing) {
    H264Encoder enc;
    auto r = enc.reconfigure(8000, 30, 1920, 1080);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::codec("編碼器未初始化"));
    // The failed call must leave no trace: neither a codec nor settings that a later encode would
    // pick up.
    EXPECT_FALSE(enc.has_codec());
    EXPECT_FALSE(enc.settings());
    EXPECT_EQ(enc.encode_texture().error(), CoreError::codec("尚未支援 Windows 零拷貝"));
}

TEST(H264Encoder, EncodesDecodableFramesWithIdrOnlyAtStartSizeChangeAndReconfigure) {
    H264Encoder enc;
    // The settings are width, height, kbit/s and frames per second.
    ASSERT_TRUE(enc.init({64, 48, 1000, 30}));
    H264TestDecoder dec;
    auto red = solid(64, 48, 255, 0, 0);

    auto first = enc.encode(red, 64, 48);
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_TRUE(has_idr_slice(*first));
    auto pic = dec.decode(*first);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 64);
    EXPECT_EQ(pic->height, 48);
    // Pure red in limited-range BT.601 is about Y 82, U 90, V 240; the margin of 2 absorbs
    // rounding and coding loss.
    EXPECT_NEAR(pic->mean_y, 82, 2);
    EXPECT_NEAR(pic->mean_u, 90, 2);
    EXPECT_NEAR(pic->mean_v, 240, 2);

    ASSERT_TRUE(enc.request_keyframe());  // adds no key frame
    auto second = enc.encode(red, 64, 48);
    ASSERT_TRUE(second);
    EXPECT_FALSE(has_idr_slice(*second));

    // A smaller source shrinks the picture: the same codec is re-initialised with a forced IDR.
    auto small = solid(32, 32, 0, 0, 255);
    auto third = enc.encode(small, 32, 32);
    ASSERT_TRUE(third);
    EXPECT_TRUE(has_idr_slice(*third));
    pic = dec.decode(*third);
    ASSERT_TRUE(pic);
    // The 32x32 source allows min(32/64, 32/48) = 0.5 of the 64x48 target, so the picture is 32x24
    // and keeps the target's shape, not the source's.
    EXPECT_EQ(pic->width, 32);
    EXPECT_EQ(pic->height, 24);
    EXPECT_NEAR(pic->mean_u, 240, 2);

    // Here bitrate and frame rate come before the size, the reverse of the order in
    // EncoderSettings.
    ASSERT_TRUE(enc.reconfigure(2000, 30, 32, 32));
    EXPECT_EQ(enc.settings(), (EncoderSettings{32, 32, 2000, 30}));
    auto fourth = enc.encode(small, 32, 32);
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(has_idr_slice(*fourth));
}

TEST(H264Encoder, UsesTheMeasuredTuningAndStaysBaselineLevel5) {
    // bench/encoder chose these: change them only with its figures.
    EXPECT_EQ(kH264Tuning, (H264Tuning{H264Tuning::Usage::Camera, 28, 51, 4, 4, true, true, H264Tuning::Complexity::Medium}));

    H264Encoder enc;
    // This size is 16 by 8 macroblocks, room for four slices of two rows each.
    ASSERT_TRUE(enc.init({256, 128, 2000, 30}));
    auto px = solid(256, 128, 200, 100, 50);
    auto key = enc.encode(px, 256, 128);
    ASSERT_TRUE(key);
    const auto units = nal_units(*key);
    const auto sps = std::find_if(units.begin(), units.end(), [](const auto& u) { return u.first == 7; });
    ASSERT_NE(sps, units.end());
    // Guards the indexes 0 and 2 read below. After the header an SPS holds profile_idc, a byte of
    // constraint flags and level_idc, which is ten times the level.
    ASSERT_GE(sps->second.size(), 3u);
    EXPECT_EQ(sps->second[0], 66);  // profile_idc: Baseline
    EXPECT_EQ(sps->second[2], 50);  // level_idc: 5.0
    EXPECT_EQ(count_nal(*key, 5), 4) << "four IDR slices";
    // Changes one byte so that the second picture is not identical to the first.
    px[0] = 0;
    auto next = enc.encode(px, 256, 128);
    ASSERT_TRUE(next);
    EXPECT_EQ(count_nal(*next, 1), 4) << "four P slices";
}

TEST(H264Encoder, TheLibraryTakesTheChosenParametersAsGiven) {
    // What a viewer relies on (Baseline, level 5.0, one layer, bitrate control without skipped
    // frames, a key frame every second) and the tuning bench/encoder chose, as the library holds them
    // once initialised: it silently replaces some values (a QP bound of 0, for one).
    auto codec = create_h264_encoder(30, 12000);
    ASSERT_TRUE(codec);
    SEncParamExt p = (*codec)->params;
    // The size is not among the arguments above, so it is filled in here, both for the whole
    // stream and for its one spatial layer.
    p.iPicWidth = p.sSpatialLayers[0].iVideoWidth = 1920;
    p.iPicHeight = p.sSpatialLayers[0].iVideoHeight = 1080;
    // The library counts in bit/s: 12000 kbit/s is 12,000,000.
    p.iTargetBitrate = p.sSpatialLayers[0].iSpatialBitrate = p.sSpatialLayers[0].iMaxSpatialBitrate = 12'000'000;
    ISVCEncoder& lib = *(*codec)->encoder;
    ASSERT_EQ(lib.InitializeExt(&p), cmResultSuccess);
    SEncParamExt held{};
    ASSERT_EQ(lib.GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &held), cmResultSuccess);
    // Checks both copies: `p` shows what was asked for, and `held` shows whether the library
    // changed it on the way.
    for (const SEncParamExt* q : {&p, &held}) {
        SCOPED_TRACE(q == &p ? "given" : "held");
        EXPECT_EQ(q->iUsageType, CAMERA_VIDEO_REAL_TIME);
        EXPECT_EQ(q->iMinQp, 28);
        EXPECT_EQ(q->iMaxQp, 51);
        EXPECT_EQ(q->iMultipleThreadIdc, 4);
        EXPECT_EQ(q->sSpatialLayers[0].sSliceArgument.uiSliceMode, SM_FIXEDSLCNUM_SLICE);
        EXPECT_EQ(q->sSpatialLayers[0].sSliceArgument.uiSliceNum, 4u);
        EXPECT_EQ(q->sSpatialLayers[0].uiProfileIdc, PRO_BASELINE);
        EXPECT_EQ(q->sSpatialLayers[0].uiLevelIdc, LEVEL_5_0);
        EXPECT_EQ(q->iSpatialLayerNum, 1);
        EXPECT_EQ(q->iTemporalLayerNum, 1);
        EXPECT_EQ(q->iRCMode, RC_BITRATE_MODE);
        EXPECT_EQ(q->iTargetBitrate, 12'000'000);
        EXPECT_FALSE(q->bEnableFrameSkip);
        // 30 frames at 30 fps make one second between key frames.
        EXPECT_EQ(q->uiIntraPeriod, 30u);
        EXPECT_EQ(q->fMaxFrameRate, 30.0f);
        EXPECT_EQ(q->iComplexityMode, MEDIUM_COMPLEXITY);
        // Keeps the SPS and PPS ids the same from one key frame to the next.
        EXPECT_EQ(q->eSpsPpsIdStrategy, CONSTANT_ID);
    }
}

TEST(H264Encoder, ReconfigureKeepsTheInstanceAndTakesTheNewRateWithAKeyFrame) {
    H264Encoder enc;
    ASSERT_TRUE(enc.init({32, 32, 500, 30}));
    auto px = solid(32, 32, 10, 20, 30);
    // Gets the codec running first, so that the reconfigure meets a live instance.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.encode(px, 32, 32));
    ASSERT_TRUE(enc.reconfigure(400, 4, 32, 32));
    EXPECT_EQ(enc.settings(), (EncoderSettings{32, 32, 400, 4}));
    // This decoder has not seen the three frames above, so the stream must be decodable from the
    // reconfigure onwards.
    H264TestDecoder dec;
    std::vector<bool> idr;
    // Six frames cover the forced key frame at index 0 and the next one at index 4, one second
    // later at 4 fps.
    for (int i = 0; i < 6; ++i) {
        auto out = enc.encode(px, 32, 32);
        ASSERT_TRUE(out);
        idr.push_back(has_idr_slice(*out));
        EXPECT_TRUE(dec.decode(*out)) << "frame " << i;
    }
    // The key frame at once, then the intra period of the new frame rate.
    EXPECT_EQ(idr, (std::vector<bool>{true, false, false, false, true, false}));
}

// The capture loop counts a reconfigure as done: a rate the running instance then refuses costs one
// frame, and the frames after it encode at the rate it ran with.
TEST(H264Encoder, ARateTheRunningInstanceRefusesGivesWayToTheRateItRanWith) {
    H264Encoder enc;
    ASSERT_TRUE(enc.init({32, 32, 500, 30}));
    auto px = solid(32, 32, 10, 20, 30);
    H264TestDecoder dec;
    for (int i = 0; i < 3; ++i) {
        auto out = enc.encode(px, 32, 32);
        ASSERT_TRUE(out);
        // The decoder follows the stream from the start, so it also judges whether the frames
        // after the refusal still fit what came before.
        ASSERT_TRUE(dec.decode(*out));
    }
    // Succeeds because the rate isn't checked here; the next encode reports it. 3,000,000 kbit/s
    // is 3,000,000,000 bit/s, above the 2,147,483,647 that a signed 32-bit value can hold.
    ASSERT_TRUE(enc.reconfigure(3'000'000, 30, 32, 32));  // 3e9 bit/s does not fit the codec
    auto refused = enc.encode(px, 32, 32);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().detail().starts_with("Encode failed: target bitrate 3000000000")) << refused.error().detail();
    // No call to reconfigure comes between, so the encoder itself has to go back to the old rate.
    for (int i = 0; i < 3; ++i) {
        auto out = enc.encode(px, 32, 32);
        ASSERT_TRUE(out) << "frame " << i << " after the refusal: " << out.error().detail();
        EXPECT_TRUE(dec.decode(*out)) << "frame " << i;
    }
}

TEST(H264Encoder, IntraPeriodFollowsTheFrameRate) {
    H264Encoder enc;
    ASSERT_TRUE(enc.init({32, 32, 500, 4}));
    auto px = solid(32, 32, 10, 20, 30);
    std::vector<bool> idr;
    for (int i = 0; i < 9; ++i) {
        auto out = enc.encode(px, 32, 32);
        ASSERT_TRUE(out);
        idr.push_back(has_idr_slice(*out));
    }
    // Four frames at 4 fps are one second, so the key frames are at 0, 4 and 8.
    EXPECT_EQ(idr, (std::vector<bool>{true, false, false, false, true, false, false, false, true}));
}

TEST(H264Encoder, RefusesOversizeShortBuffersAndUnrepresentableBitrates) {
    H264Encoder enc;
    ASSERT_TRUE(enc.init({3842, 2160, 1000, 30}));
    // The buffer has the full 33,194,880 bytes, so the picture size is the one thing left to
    // refuse.
    auto big = std::vector<std::uint8_t>(std::size_t(3842) * 2160 * 4);
    auto r = enc.encode(big, 3842, 2160);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::HardwareCodecError);
    EXPECT_TRUE(r.error().detail().starts_with("Encode failed: "));

    // The same encoder goes on after the refusal, now at a size it accepts.
    ASSERT_TRUE(enc.reconfigure(1000, 30, 16, 16));
    auto px = solid(16, 16, 1, 2, 3);
    // One pixel short: 1020 bytes where 16x16 needs 1024. The encoder has to notice this before it
    // reads past the end.
    auto short_buf = enc.encode(std::span(px).first(px.size() - 4), 16, 16);
    ASSERT_FALSE(short_buf);
    EXPECT_TRUE(short_buf.error().detail().starts_with("Encode failed: "));

    ASSERT_TRUE(enc.reconfigure(3'000'000, 30, 16, 16));  // 3e9 bit/s does not fit the codec
    auto over = enc.encode(px, 16, 16);
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().detail().starts_with("Encode failed: "));
}

TEST(H264Encoder, UninitialisedEncoderEncodesAtTheSourceSize) {
    H264Encoder enc;
    auto px = solid(30, 20, 0, 0, 0);
    // Without init there is no target to fit, and both sides are already even, so the picture
    // keeps its 30x20.
    auto out = enc.encode(px, 30, 20);
    ASSERT_TRUE(out);
    H264TestDecoder dec;
    auto pic = dec.decode(*out);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 30);
    EXPECT_EQ(pic->height, 20);
}

TEST(VideoStreamer, CreatesTheFoveatedEncoderOnlyWithAFoveatedTrack) {
    // The main encoder exists even without a track; the foveated one depends on the second
    // argument.
    auto without = VideoStreamer::create(nullptr, nullptr);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->encoder);
    EXPECT_FALSE(without->foveated_encoder);

    struct NullTrack : TrackWriter {
        Task<TextResult<>> write_sample(MediaSample) override { co_return TextResult<>{}; }
    };
    auto with = VideoStreamer::create(std::make_shared<NullTrack>(), std::make_shared<NullTrack>());
    ASSERT_TRUE(with);
    ASSERT_TRUE(with->foveated_encoder);
    // Nobody else holds the lock, so a single try has to succeed.
    auto fov = with->foveated_encoder->try_lock();
    ASSERT_TRUE(fov);
    // The stars unwrap the optional, the lock guard and the pointer in turn. The cast is valid as
    // long as create puts an H264Encoder there.
    EXPECT_EQ(static_cast<H264Encoder&>(***fov).settings(), kFoveatedEncoderSettings);
}
