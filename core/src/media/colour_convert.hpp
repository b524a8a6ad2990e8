// RGBA -> I420 conversion with nearest-neighbour downscaling, exact to the formulas below:
// - scale factors fx = sw / w, fy = sh / h in single precision; output (x, y) samples source column
//   min(sw - 1, trunc(x * fx)) and row min(sh - 1, trunc(y * fy)) (products in single precision);
// - Y = ((66R + 129G + 25B + 128) >> 8) + 16;
// - chroma (i, r) takes the single source pixel the Y plane uses for (2i, 2r) (no averaging):
//   U = ((-38R - 74G + 112B + 128) >> 8) + 128, V = ((112R - 94G - 18B + 128) >> 8) + 128,
//   arithmetic shift, stored modulo 256.
// Only R, G and B are read; the source may be R,G,B,A or B,G,R,X (as X11 delivers it) byte order.
// Rows run in parallel on a DataParallelPool. The output size must be even and non-zero; the source
// buffer is checked to hold every sampled pixel before anything is read.
#pragma once

#include "engine/core_error.hpp"
#include "media/data_parallel.hpp"
#include "platform/screen_capture.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace ovra {

// A top-down picture of width x height pixels, 4 bytes each, rows packed one after the other.
struct PictureView {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder order = PixelOrder::Rgba;
};

// A byte vector whose new elements are left uninitialised (every plane byte is written anyway).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using PlaneBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

struct I420Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PlaneBuffer y, u, v;  // strides width, width / 2, width / 2
};

// The source coordinate an output coordinate samples (single-precision product, truncated; a
// negative or NaN product gives 0), clamped to last.
std::uint32_t nearest_source_index(std::uint32_t out_index, float factor, std::uint32_t last) noexcept;

// Converts to out_width x out_height (even, >= 2) into `out`, whose planes are resized to fit and
// otherwise kept, so an encoder converting every frame reuses one picture. Fails with a text (and
// leaves `out` alone) when the source is empty, the output size is odd or zero, or the buffer is
// shorter than the pixels it would sample.
TextResult<> convert_to_i420(const PictureView& src, std::uint32_t out_width, std::uint32_t out_height,
                             I420Picture& out, DataParallelPool& pool = shared_data_pool());

// The same into a new picture.
TextResult<I420Picture> convert_to_i420(const PictureView& src, std::uint32_t out_width,
                                        std::uint32_t out_height,
                                        DataParallelPool& pool = shared_data_pool());

}  // namespace ovra
