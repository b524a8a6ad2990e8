// H264Encoder: the VideoEncoder over the OpenH264 library (Baseline profile, level 5.0, bitrate rate
// control, no frame skipping, intra period = fps), tuned by H264Tuning (kH264Tuning by default).
// - init stores the settings and creates a codec instance; the picture size reaches the library at
//   the first encode, and a new size re-initialises it with a forced IDR frame.
// - reconfigure stores the new settings; the codec instance takes the new rate at its next frame,
//   which is an IDR (re-creating the instance would cost far more than that key frame). Before init
//   it fails. A rate the running instance refuses fails that one encode; the instance then goes on
//   at the rate it ran with.
// - encode picks the encoded size (h264_target_size), converts to I420 on the shared pool (into one
//   picture the encoder keeps from frame to frame) and returns every NAL unit of the frame in Annex-B
//   form. Sizes above 3840x2160 (or 2160x3840) are refused.
// - request_keyframe does nothing; key frames come from the intra period and size changes.
#pragma once

#include "media/video_encoder.hpp"

#include <optional>
#include <utility>

class ISVCEncoder;

namespace ovra {

// The encoded size for a sw x sh source under the stored settings (none: the source size): the
// target when it fits the source, else the target shrunk to fit keeping its aspect (never scaled
// up); values below 3 become 2, then each is rounded down to even.
std::pair<std::uint32_t, std::uint32_t> h264_target_size(const std::optional<EncoderSettings>& settings,
                                                          std::uint32_t sw, std::uint32_t sh) noexcept;

// How the library searches and splits a frame, chosen by measurement (bench/encoder). Its
// screen-content usage runs an exhaustive search on every changed macroblock that has no match in
// the previous frame (50-250 ms for a partial change at 1080p); the camera usage does not, and a
// minimum QP of 28 keeps its frame sizes and quality at the screen usage's (whose QP range is 26-35).
// Four fixed slices let four threads share a frame. Complexity, adaptive quantisation and
// background detection stay as the library offers them for real-time video.
struct H264Tuning {
    enum class Usage { Camera, ScreenContent };
    enum class Complexity { Low, Medium, High };
    Usage usage = Usage::Camera;
    int min_qp = 28, max_qp = 51;
    int threads = 4;  // 0: the library picks
    int slices = 4;   // 1: one slice per frame, else that many fixed slices
    bool adaptive_quant = true, background_detection = true;
    Complexity complexity = Complexity::Medium;
    friend bool operator==(const H264Tuning&, const H264Tuning&) = default;
};
inline constexpr H264Tuning kH264Tuning{};

class H264Encoder final : public VideoEncoder {
public:
    explicit H264Encoder(H264Tuning tuning = kH264Tuning);
    ~H264Encoder() override;

    CoreResult<> init(const EncoderSettings& settings) override;
    CoreResult<> reconfigure(std::uint32_t bitrate_kbps, std::uint32_t fps, std::uint32_t width,
                             std::uint32_t height) override;
    CoreResult<> request_keyframe() override;
    CoreResult<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                 std::uint32_t height, PixelOrder order = PixelOrder::Rgba) override;
    CoreResult<std::vector<std::uint8_t>> encode_texture() override;

    const std::optional<EncoderSettings>& settings() const noexcept { return settings_; }
    bool has_codec() const noexcept { return codec_ != nullptr; }

    struct Codec;

private:
    H264Tuning tuning_;
    std::unique_ptr<Codec> codec_;
    std::optional<EncoderSettings> settings_;
    I420Picture picture_;  // the converted frame, kept for the next one
};

// A codec instance carrying every parameter that does not depend on the picture size.
CoreResult<std::unique_ptr<H264Encoder::Codec>> create_h264_encoder(std::uint32_t fps, std::uint32_t bitrate_kbps,
                                                                    const H264Tuning& tuning = kH264Tuning);

}  // namespace ovra
