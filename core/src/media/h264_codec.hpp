// H264Encoder::Codec: one instance of the OpenH264 encoder with the parameters it was created with
// (create_h264_encoder sets all but the picture size and the bitrate fields, which the first encode
// adds when it initialises the library). Shared by the encoder and its tests.
#pragma once

#include "media/h264_encoder.hpp"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace ovra {

struct H264EncoderDeleter {
    void operator()(ISVCEncoder* e) const noexcept {
        if (!e) return;
        e->Uninitialize();
        WelsDestroySVCEncoder(e);
    }
};

struct H264Encoder::Codec {
    std::unique_ptr<ISVCEncoder, H264EncoderDeleter> encoder;
    SEncParamExt params{};
    std::uint32_t target_bps = 0;
    bool initialised = false;
    bool rate_changed = false;            // new rate parameters wait for the next frame
    std::uint32_t width = 0, height = 0;  // size of the last initialisation
    // What the library runs with since the last initialisation or change that it took: a new rate it
    // refuses gives way to these again.
    SEncParamExt running{};
    std::uint32_t running_bps = 0;

    // The parameters that follow the frame rate and the bitrate.
    void set_rate(std::uint32_t fps, std::uint32_t bitrate_kbps) noexcept {
        const std::uint64_t bps = std::uint64_t{bitrate_kbps} * 1000;
        target_bps = static_cast<std::uint32_t>(std::min<std::uint64_t>(bps, 4294967295u));
        const std::uint32_t rate = std::max(fps, 1u);
        params.fMaxFrameRate = static_cast<float>(rate);
        params.sSpatialLayers[0].fFrameRate = static_cast<float>(rate);
        params.uiIntraPeriod = rate;
    }
};

}  // namespace ovra
