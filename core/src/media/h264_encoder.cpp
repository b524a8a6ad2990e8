/*
 * Encodes raw pictures to H.264 with OpenH264, creating the codec instance early and initialising
 * it only when the first picture's size is known. init and reconfigure store settings and prepare
 * or update the instance; encode then picks the size, converts the pixels to I420, calls
 * apply_parameters if the size or rate differs from what the library runs with, and collects the
 * output bytes. The Codec's params hold what is wanted and its running copy what the library last
 * accepted, which is how a refused rate is undone.
 */
#include "media/h264_encoder.hpp"

#include "media/h264_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace ovra {

namespace {

// The limits apply to the longer and the shorter side, whatever the orientation: 2160x3840 passes,
// while 3000x3000 fails on its short side.
constexpr std::uint32_t kMaxLongSide = 3840;
constexpr std::uint32_t kMaxShortSide = 2160;

std::string library_error(const char* call, long code) {
    const char* name = "unknown";
    switch (code) {
        case cmInitParaError: name = "invalid parameters"; break;
        case cmUnknownReason: name = "unknown reason"; break;
        case cmMallocMemeError: name = "out of memory"; break;
        case cmInitExpected: name = "not initialised"; break;
        case cmUnsupportedData: name = "unsupported data"; break;
        default: break;
    }
    return std::string(call) + " returned " + std::to_string(code) + " (" + name + ")";
}

CoreError encode_failed(const std::string& description) { return CoreError::codec("Encode failed: " + description); }

// Initialises the library at w x h with the codec's parameters, or hands a new size or rate to the
// running instance (its next frame is then a key frame).
CoreResult<> apply_parameters(H264Encoder::Codec& c, std::uint32_t w, std::uint32_t h) {
    // The library takes the bitrate as a signed int: 2147483 kbit/s still fits, 2147484 does not.
    // set_rate caps larger products at the 32-bit maximum, so they are caught here too instead of
    // wrapping to a small rate.
    if (c.target_bps > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return std::unexpected(encode_failed("target bitrate " + std::to_string(c.target_bps) +
                                             " bit/s does not fit the codec"));
    // This is a reference, so the fields below change the codec's params before the library has
    // agreed to them; on a refusal the caller has to put the old ones back.
    SEncParamExt& p = c.params;
    p.iPicWidth = static_cast<int>(w);
    p.iPicHeight = static_cast<int>(h);
    p.iTargetBitrate = static_cast<int>(c.target_bps);
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = static_cast<int>(w);
    layer.iVideoHeight = static_cast<int>(h);
    layer.iSpatialBitrate = static_cast<int>(c.target_bps);
    layer.iMaxSpatialBitrate = static_cast<int>(c.target_bps);
    if (!c.initialised) {
        // On failure initialised stays false, so the next encode tries the full initialisation
        // again.
        if (const int rc = c.encoder->InitializeExt(&p); rc != cmResultSuccess)
            return std::unexpected(encode_failed(library_error("InitializeExt", rc)));
        int quiet = WELS_LOG_QUIET;
        c.encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        int format = videoFormatI420;
        c.encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        c.initialised = true;
    } else {
        if (const int rc = c.encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p); rc != cmResultSuccess)
            return std::unexpected(encode_failed(library_error("SetOption(SVC_ENCODE_PARAM_EXT)", rc)));
        c.encoder->ForceIntraFrame(true);
    }
    // Reached only when the library took the parameters. These fields are what encode compares the
    // next frame with, and running is the state it falls back to.
    c.width = w;
    c.height = h;
    c.rate_changed = false;
    c.running = p;
    c.running_bps = c.target_bps;
    return {};
}

// I420 chroma planes have half the width and height, so both sides must be even and
// convert_to_i420 refuses anything else. 0 and 1 become 2, and 5 becomes 4.
std::uint32_t even_at_least_two(std::uint32_t v) noexcept {
    if (v < 3) v = 2;
    return v & ~1u;
}

}  // namespace

CoreResult<std::unique_ptr<H264Encoder::Codec>> create_h264_encoder(std::uint32_t fps, std::uint32_t bitrate_kbps,
                                                                    const H264Tuning& tuning) {
    auto fail = [](const std::string& d) {
        return std::unexpected(CoreError::codec("Failed to create openh264 encoder: " + d));
    };
    ISVCEncoder* raw = nullptr;
    if (const int rc = WelsCreateSVCEncoder(&raw); rc != 0 || !raw)
        return fail(library_error("WelsCreateSVCEncoder", rc));
    auto codec = std::make_unique<H264Encoder::Codec>();
    // Owned from here on, so the early return below also destroys the library's encoder.
    codec->encoder.reset(raw);
    // The library reports its parameter warnings at initialisation; keep them off the log.
    int quiet = WELS_LOG_QUIET;
    raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

    SEncParamExt& p = codec->params;
    if (const int rc = raw->GetDefaultParams(&p); rc != cmResultSuccess)
        return fail(library_error("GetDefaultParams", rc));
    // Has to follow GetDefaultParams, which fills the whole structure and would overwrite the rate
    // fields.
    codec->set_rate(fps, bitrate_kbps);

    p.iUsageType = tuning.usage == H264Tuning::Usage::Camera ? CAMERA_VIDEO_REAL_TIME : SCREEN_CONTENT_REAL_TIME;
    p.iRCMode = RC_BITRATE_MODE;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.uiProfileIdc = PRO_BASELINE;
    layer.uiLevelIdc = LEVEL_5_0;
    const bool sliced = tuning.slices > 1;
    // A slice count of 0 or less is treated like 1, a single slice per frame.
    layer.sSliceArgument.uiSliceMode = sliced ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = sliced ? static_cast<unsigned>(tuning.slices) : 1;
    p.iComplexityMode = tuning.complexity == H264Tuning::Complexity::Low    ? LOW_COMPLEXITY
                        : tuning.complexity == H264Tuning::Complexity::High ? HIGH_COMPLEXITY
                                                                            : MEDIUM_COMPLEXITY;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bEnableFrameSkip = false;
    p.iMinQp = tuning.min_qp;
    p.iMaxQp = tuning.max_qp;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iMultipleThreadIdc = static_cast<unsigned short>(tuning.threads);
    p.iLoopFilterDisableIdc = 0;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = tuning.background_detection;
    p.bEnableAdaptiveQuant = tuning.adaptive_quant;
    p.bEnableSceneChangeDetect = true;
    return codec;
}

std::pair<std::uint32_t, std::uint32_t> h264_target_size(const std::optional<EncoderSettings>& settings,
                                                          std::uint32_t sw, std::uint32_t sh) noexcept {
    const std::uint32_t tw = settings ? settings->width : sw;
    const std::uint32_t th = settings ? settings->height : sh;
    std::uint32_t w = tw, h = th;
    if (!(tw <= sw && th <= sh)) {
        // The tighter side decides the scale. A 2560x1080 target on a 1280x720 source gives
        // min(0.5, 0.667, 1) = 0.5, hence 1280x540. The max with 1 avoids dividing by a zero
        // target side.
        const double s = std::min({double(sw) / double(std::max(tw, 1u)), double(sh) / double(std::max(th, 1u)), 1.0});
        auto clamp_floor = [](double v) -> std::uint32_t {
            v = std::floor(v);
            // Written as a negated test so that NaN also gives 0; converting NaN or an
            // out-of-range double to an integer is undefined.
            if (!(v > 0.0)) return 0;
            return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
        };
        w = clamp_floor(double(tw) * s);
        h = clamp_floor(double(th) * s);
    }
    return {even_at_least_two(w), even_at_least_two(h)};
}

H264Encoder::H264Encoder(H264Tuning tuning) : tuning_(tuning) {}
H264Encoder::~H264Encoder() = default;

CoreResult<> H264Encoder::init(const EncoderSettings& settings) {
    // Stored before the codec is created, so after a failed creation reconfigure still passes its
    // settings check and tries to create one again.
    settings_ = settings;
    auto codec = create_h264_encoder(settings.fps, settings.bitrate_kbps, tuning_);
    if (!codec) return std::unexpected(codec.error());
    codec_ = std::move(*codec);
    return {};
}

CoreResult<> H264Encoder::reconfigure(std::uint32_t bitrate_kbps, std::uint32_t fps, std::uint32_t width,
                                      std::uint32_t height) {
    if (!settings_) return std::unexpected(CoreError::codec("編碼器未初始化"));
    // The fields are filled by position, in a different order from this method's parameters.
    settings_ = EncoderSettings{width, height, bitrate_kbps, fps};
    if (codec_) {
        // The running instance takes the new rate at the next frame, which is a key frame: a new
        // instance would cost its creation and initialisation on top of that key frame.
        codec_->set_rate(fps, bitrate_kbps);
        codec_->rate_changed = true;
        return {};
    }
    // Reached when settings exist but no instance does, as after an init whose codec creation
    // failed.
    auto codec = create_h264_encoder(fps, bitrate_kbps, tuning_);
    if (!codec) return std::unexpected(codec.error());
    codec_ = std::move(*codec);
    return {};
}

CoreResult<> H264Encoder::request_keyframe() { return {}; }

CoreResult<std::vector<std::uint8_t>> H264Encoder::encode_texture() {
    return std::unexpected(CoreError::codec("尚未支援 Windows 零拷貝"));
}

CoreResult<std::vector<std::uint8_t>> H264Encoder::encode(std::span<const std::uint8_t> pixels, std::uint32_t sw,
                                                          std::uint32_t sh, PixelOrder order) {
    const auto [w, h] = h264_target_size(settings_, sw, sh);
    // Encoding without a prior init works: the instance gets 30 fps and 2000 kbit/s, and settings_
    // stays empty, so the picture keeps the source size apart from the rounding to even.
    if (!codec_) {
        auto codec = create_h264_encoder(30, 2000, tuning_);
        if (!codec) return std::unexpected(codec.error());
        codec_ = std::move(*codec);
    }
    // Checked before the conversion, so an oversized picture costs no pixel work and does not grow
    // picture_.
    if (std::max(w, h) > kMaxLongSide || std::min(w, h) > kMaxShortSide)
        return std::unexpected(encode_failed("picture size " + std::to_string(w) + "x" + std::to_string(h) +
                                             " exceeds the codec limit of 3840x2160"));

    // Runs before the codec is touched: a bad source buffer fails here and leaves a pending rate
    // change waiting for the next good frame.
    if (auto converted = convert_to_i420(PictureView{pixels, sw, sh, order}, w, h, picture_); !converted)
        return std::unexpected(encode_failed(converted.error()));

    Codec& c = *codec_;
    // A refused size leaves c.width and c.height at their old values, so the next frame of that
    // size comes through here and tries again.
    if (!c.initialised || c.width != w || c.height != h || c.rate_changed) {
        auto applied = apply_parameters(c, w, h);
        if (!applied) {
            // A new rate the running instance refuses: it goes on at the rate it runs with (the next
            // frame encodes), instead of failing every frame from here on.
            if (c.initialised && c.width == w && c.height == h) {
                // params already holds the refused values. Left there, they would be submitted
                // again at the next size change and fail that too.
                c.params = c.running;
                c.target_bps = c.running_bps;
                c.rate_changed = false;
            }
            return std::unexpected(applied.error());
        }
    }

    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = static_cast<int>(w);
    src.iPicHeight = static_cast<int>(h);
    // The strides must match the tightly packed planes of picture_: a width of 1920 gives 1920,
    // 960 and 960.
    src.iStride[0] = static_cast<int>(w);
    src.iStride[1] = src.iStride[2] = static_cast<int>(w / 2);
    // The library reads straight from picture_, so the planes must stay unchanged until
    // EncodeFrame returns.
    src.pData[0] = picture_.y.data();
    src.pData[1] = picture_.u.data();
    src.pData[2] = picture_.v.data();
    src.uiTimeStamp = 0;

    SFrameBSInfo info{};
    if (const int rc = c.encoder->EncodeFrame(&src, &info); rc != cmResultSuccess)
        return std::unexpected(encode_failed(library_error("EncodeFrame", rc)));

    std::vector<std::uint8_t> out;
    // A skipped frame is a success with an empty vector, so callers must expect zero bytes without
    // an error.
    if (info.eFrameType == videoFrameTypeSkip) return out;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t bytes = 0;
        // A layer's NAL units lie one after the other in pBsBuf, start codes included in their
        // lengths, so units of 10, 4 and 500 bytes are copied as one run of 514.
        for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        // Copied because the bitstream buffer belongs to the encoder, which reuses it for later
        // frames.
        out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
    return out;
}

}  // namespace ovra
