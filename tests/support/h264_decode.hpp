// Test helper: decodes Annex-B access units with the codec library's own decoder and reports the
// picture size, whether the unit held an IDR slice, and the mean of each plane.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace ovra::test {

// Turns compressed access units into pixels a test can compare, with each result owning its planes
// so that it outlives the decoder. One H264TestDecoder keeps its codec state between calls, so the
// units of a stream go to the same object in order, as later pictures may refer to earlier ones.
// The IDR check reads the raw bytes and needs no decoder.
struct DecodedPicture {
    int width = 0, height = 0;
    double mean_y = 0, mean_u = 0, mean_v = 0;
    std::vector<std::uint8_t> y, u, v;  // packed planes
};

// Four-byte start codes match too, one position later: in 00 00 00 01 65 88 the hit is at index 1,
// and 0x65 & 0x1F is 5. At least one byte must follow the NAL header.
inline bool has_idr_slice(std::span<const std::uint8_t> au) {
    for (std::size_t i = 0; i + 4 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
    }
    return false;
}

class H264TestDecoder {
public:
    H264TestDecoder() {
        if (WelsCreateDecoder(&dec_) != 0 || !dec_) throw std::runtime_error("decoder");
        SDecodingParam p{};
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        if (dec_->Initialize(&p) != 0) throw std::runtime_error("decoder init");
    }
    ~H264TestDecoder() {
        dec_->Uninitialize();
        WelsDestroyDecoder(dec_);
    }
    // The destructor frees the raw decoder pointer, so a copy would free it twice.
    H264TestDecoder(const H264TestDecoder&) = delete;
    H264TestDecoder& operator=(const H264TestDecoder&) = delete;

    std::optional<DecodedPicture> decode(std::span<const std::uint8_t> au) {
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        const auto rc = dec_->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info);
        // Empty both on a decoding error and when the unit completes no picture.
        if (rc != 0 || info.iBufferStatus != 1) return std::nullopt;
        DecodedPicture out;
        out.width = info.UsrData.sSystemBuffer.iWidth;
        out.height = info.UsrData.sSystemBuffer.iHeight;
        const int sy = info.UsrData.sSystemBuffer.iStride[0], sc = info.UsrData.sSystemBuffer.iStride[1];
        // Rows in the decoder's memory may be padded: with width 320 and stride 384, row 1 is read
        // from offset 384 and stored at 320.
        auto copy = [](const unsigned char* p, int stride, int w, int h, std::vector<std::uint8_t>& dst) {
            double sum = 0;
            dst.resize(std::size_t(w) * h);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) sum += dst[std::size_t(r) * w + c] = p[std::size_t(r) * stride + c];
            return sum / (double(w) * h);
        };
        out.mean_y = copy(planes[0], sy, out.width, out.height, out.y);
        // Chroma is halved both ways, so 320x240 gives 160x120, and U and V share one stride.
        out.mean_u = copy(planes[1], sc, out.width / 2, out.height / 2, out.u);
        out.mean_v = copy(planes[2], sc, out.width / 2, out.height / 2, out.v);
        return out;
    }

private:
    ISVCDecoder* dec_ = nullptr;
};

}  // namespace ovra::test
