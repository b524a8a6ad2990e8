/*
 * Feeds the stream to the decoder one window at a time and appends what each pass yields, until
 * the decoder reports the end or a failure. Output gathered before a failure is dropped.
 */
#include "assets/brotli_stream.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ovra::assets {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

constexpr std::size_t window_size = 4096;

}  // namespace

std::optional<std::string> decode_brotli(std::span<const unsigned char> stream) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out;
    std::array<uint8_t, window_size> window{};
    std::size_t offset = 0;
    std::size_t avail_in = 0;
    const uint8_t* next_in = nullptr;
    for (;;) {
        // Input is refilled only once the decoder has used up the last window: 5000 bytes go in as
        // 4096, then 904.
        if (avail_in == 0 && offset < stream.size()) {
            avail_in = std::min(window_size, stream.size() - offset);
            next_in = stream.data() + offset;
            offset += avail_in;
        }
        std::size_t avail_out = window.size();
        uint8_t* next_out = window.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder lowers avail_out by what it wrote, so the difference is the filled part of
        // the window.
        out.append(reinterpret_cast<const char*>(window.data()), window.size() - avail_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes left in the window or not yet fed mean that something follows the stream.
                if (avail_in != 0 || offset != stream.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // An empty input also ends here, on the first pass.
                if (offset == stream.size() && avail_in == 0) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

}  // namespace ovra::assets
