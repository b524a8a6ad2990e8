// VideoEncoder: turns one captured picture into one H.264 access unit at a size, rate and bitrate
// that may change during a session. Implementations are not thread-safe: a session keeps each
// encoder behind its own async lock (SharedEncoder) and the capture loop only try-locks it.
#pragma once

#include "engine/async_mutex.hpp"
#include "engine/core_error.hpp"
#include "media/colour_convert.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ovra {

struct EncoderSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitrate_kbps = 0;
    std::uint32_t fps = 0;
    friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};

inline constexpr EncoderSettings kMainEncoderSettings{2560, 1440, 12000, 30};
inline constexpr EncoderSettings kFoveatedEncoderSettings{400, 400, 4000, 60};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual CoreResult<> init(const EncoderSettings& settings) = 0;
    virtual CoreResult<> reconfigure(std::uint32_t bitrate_kbps, std::uint32_t fps, std::uint32_t width,
                                     std::uint32_t height) = 0;
    virtual CoreResult<> request_keyframe() = 0;
    // `pixels` holds a top-down picture of width x height pixels, 4 bytes each, rows packed; an empty
    // result means the codec produced nothing for this picture.
    virtual CoreResult<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> pixels,
                                                         std::uint32_t width, std::uint32_t height,
                                                         PixelOrder order = PixelOrder::Rgba) = 0;
    virtual CoreResult<std::vector<std::uint8_t>> encode_texture() = 0;
};

// An encoder behind its own async lock, shared by a session's capture loop and its other users.
using SharedEncoder = std::shared_ptr<Guarded<std::unique_ptr<VideoEncoder>>>;

inline SharedEncoder share_encoder(std::unique_ptr<VideoEncoder> encoder) {
    return std::make_shared<Guarded<std::unique_ptr<VideoEncoder>>>(std::move(encoder));
}

}  // namespace ovra
