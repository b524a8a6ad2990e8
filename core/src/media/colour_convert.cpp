/*
 * Turns a packed picture of four bytes per pixel into planar Y, U and V at a requested even size,
 * scaling by picking one source pixel per output pixel. convert_to_i420 checks the sizes, builds a
 * source index for each output column and row, checks the buffer against the furthest sample, and
 * then hands pairs of rows to the pool. Each row goes through an AVX2 part for whole blocks, where
 * the processor has it, and a scalar part for the rest. Both parts must use the same weights and
 * rounding, or a seam would show where one takes over.
 */
#include "media/colour_convert.hpp"

#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>

namespace ovra {

namespace {

// Byte offsets of red, green and blue within a four-byte pixel; the fourth byte never enters a
// sum.
struct Channels {
    unsigned r, g, b;
};
constexpr Channels channels_of(PixelOrder o) {
    return o == PixelOrder::Rgba ? Channels{0, 1, 2} : Channels{2, 1, 0};
}

// One Y row from `w` consecutive source pixels (portable form; the AVX2 form below matches it bit
// for bit and takes over whole blocks of 32 pixels).
template <PixelOrder O>
void y_row_scalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict out, std::uint32_t from,
                  std::uint32_t w) {
    constexpr Channels c = channels_of(O);
    for (std::uint32_t x = from; x < w; ++x) {
        const std::uint8_t* p = src + 4 * x;
        // The weights add up to 220, so white gives 220 * 255 + 128 = 56228, shifted to 219 and
        // stored as 235; black gives 16. The result therefore fits a byte without clamping.
        const unsigned v = 66u * p[c.r] + 129u * p[c.g] + 25u * p[c.b] + 128u;
        out[x] = static_cast<std::uint8_t>((v >> 8) + 16);
    }
}

// One U and one V row from every other of the consecutive source pixels.
template <PixelOrder O>
void uv_row_scalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict u, std::uint8_t* __restrict v,
                   std::uint32_t from, std::uint32_t half_w) {
    constexpr Channels c = channels_of(O);
    for (std::uint32_t i = from; i < half_w; ++i) {
        // Eight bytes are two pixels, so chroma comes from the even columns alone, with no
        // averaging over neighbours.
        const std::uint8_t* p = src + 8 * i;
        const int r = p[c.r], g = p[c.g], b = p[c.b];
        // The weights of each formula add up to zero, so any grey gives exactly 128. Sums can be
        // negative and the shift rounds down: full yellow gives U = (-28560 + 128) >> 8 = -112,
        // stored as 16, and full blue gives 240. The vector form needs an arithmetic shift to
        // match.
        u[i] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v[i] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

#if defined(__x86_64__)
// AVX2: each 32-bit pixel splits into the 16-bit pairs (byte0, byte2) and (byte1, byte3); pmaddwd
// with per-order coefficients gives the exact 32-bit sums of the scalar formulas.
struct Coeffs {
    short lo0, lo2, hi1;  // weights of byte 0, byte 2 and byte 1
};
// The order is byte 0, byte 2, byte 1, not red, green, blue. These numbers repeat those of the
// scalar formulas, so a change to one needs the same change in the other.
constexpr Coeffs y_coeffs(PixelOrder o) { return o == PixelOrder::Rgba ? Coeffs{66, 25, 129} : Coeffs{25, 66, 129}; }
constexpr Coeffs u_coeffs(PixelOrder o) { return o == PixelOrder::Rgba ? Coeffs{-38, 112, -74} : Coeffs{112, -38, -74}; }
constexpr Coeffs v_coeffs(PixelOrder o) { return o == PixelOrder::Rgba ? Coeffs{112, -18, -94} : Coeffs{-18, 112, -94}; }

[[gnu::target("avx2")]] inline __m256i weigh(__m256i px, Coeffs k) {
    const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i lo = _mm256_and_si256(px, mask);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(px, 8), mask);
    const __m256i klo = _mm256_set1_epi32(static_cast<int>((std::uint32_t(std::uint16_t(k.lo2)) << 16) | std::uint16_t(k.lo0)));
    // The cast to 16 bits keeps a negative weight from sign-extending into the upper half, which
    // would give byte 3 a weight of -1 instead of 0.
    const __m256i khi = _mm256_set1_epi32(std::uint16_t(k.hi1));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(lo, klo), _mm256_madd_epi16(hi, khi));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
}

// Four registers of eight 32-bit values (each within 0..255 after the offset) to 32 bytes in order.
[[gnu::target("avx2")]] inline __m256i pack_bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
    // Per 128-bit lane the packs interleave the inputs in groups of four; one dword shuffle restores
    // the order a0..a7 b0..b7 c0..c7 d0..d7.
    const __m256i ab = _mm256_packs_epi32(a, b);
    const __m256i cd = _mm256_packs_epi32(c, d);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Converts whole blocks of 32 pixels and returns how many it did, so it never reads or writes
// beyond w. For w = 1366 it returns 1344 and leaves 22 pixels to the scalar form.
template <PixelOrder O>
[[gnu::target("avx2")]] std::uint32_t y_row_avx2(const std::uint8_t* src, std::uint8_t* out, std::uint32_t w) {
    constexpr Coeffs k = y_coeffs(O);
    const __m256i off = _mm256_set1_epi32(16);
    std::uint32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const auto* p = reinterpret_cast<const __m256i*>(src + 4 * x);
        __m256i r[4];
        for (int j = 0; j < 4; ++j) r[j] = _mm256_add_epi32(weigh(_mm256_loadu_si256(p + j), k), off);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pack_bytes(r[0], r[1], r[2], r[3]));
    }
    return x;
}

// The even pixels of 16 consecutive ones, in order.
[[gnu::target("avx2")]] inline __m256i even_pixels(const __m256i* p) {
    const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
    // The shuffle works per 128-bit lane and yields pixels 0 2 8 10 | 4 6 12 14; the permute then
    // swaps the middle two 64-bit parts to give 0 2 4 6 8 10 12 14.
    const __m256 e = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(e), 0xD8);
}

template <PixelOrder O>
[[gnu::target("avx2")]] std::uint32_t uv_row_avx2(const std::uint8_t* src, std::uint8_t* u, std::uint8_t* v,
                                                  std::uint32_t half_w) {
    const __m256i off = _mm256_set1_epi32(128);
    std::uint32_t i = 0;
    // One round makes 32 values of U and of V from 64 source pixels (256 bytes), 16 pixels for
    // each j.
    for (; i + 32 <= half_w; i += 32) {
        const auto* p = reinterpret_cast<const __m256i*>(src + 8 * i);
        __m256i ru[4], rv[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i e = even_pixels(p + 2 * j);
            ru[j] = _mm256_add_epi32(weigh(e, u_coeffs(O)), off);
            rv[j] = _mm256_add_epi32(weigh(e, v_coeffs(O)), off);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i), pack_bytes(ru[0], ru[1], ru[2], ru[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), pack_bytes(rv[0], rv[1], rv[2], rv[3]));
    }
    return i;
}

// Guards each call into the avx2-target functions, whose instructions would fault on a processor
// without them.
const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

template <PixelOrder O>
void y_row(const std::uint8_t* src, std::uint8_t* out, std::uint32_t w) {
    std::uint32_t done = 0;
#if defined(__x86_64__)
    if (has_avx2) done = y_row_avx2<O>(src, out, w);
#endif
    // Starts where the vector part stopped, or at 0 when it did not run.
    y_row_scalar<O>(src, out, done, w);
}

template <PixelOrder O>
void uv_row(const std::uint8_t* src, std::uint8_t* u, std::uint8_t* v, std::uint32_t half_w) {
    std::uint32_t done = 0;
#if defined(__x86_64__)
    if (has_avx2) done = uv_row_avx2<O>(src, u, v, half_w);
#endif
    uv_row_scalar<O>(src, u, v, done, half_w);
}

template <PixelOrder O>
void convert_rows(const PictureView& src, I420Picture& out, const std::vector<std::uint32_t>& col_map,
                  const std::vector<std::uint32_t>& row_map, bool identity_cols, DataParallelPool& pool) {
    const std::uint32_t w = out.width, half_w = w / 2;
    const std::uint8_t* base = src.bytes.data();
    const std::size_t src_stride = std::size_t{src.width} * 4;
    // The unit of work is a pair of output rows: index r writes luma rows 2r and 2r + 1 and chroma
    // row r, so no two indices write the same bytes and the workers need no lock.
    pool.parallel_for(out.height / 2, 8, [&](std::size_t begin, std::size_t end) {
        // Local to each call of the lambda, so concurrent ranges do not share the scratch row.
        std::vector<std::uint32_t> gathered;
        if (!identity_cols) gathered.resize(w);
        for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t k = 0; k < 2; ++k) {
                const std::size_t y = 2 * r + k;
                const std::uint8_t* row = base + row_map[y] * src_stride;
                if (!identity_cols) {
                    const auto* px = reinterpret_cast<const std::uint8_t*>(row);
                    // Copies the pixel's bytes as they lie in memory, so the gathered row keeps
                    // the source's channel order and the row functions can treat it like a source
                    // row.
                    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(&gathered[x], px + 4 * std::size_t{col_map[x]}, 4);
                    row = reinterpret_cast<const std::uint8_t*>(gathered.data());
                }
                y_row<O>(row, out.y.data() + y * w, w);
                // Chroma is taken from the first row of the pair only, so each U and V value comes
                // from the top left pixel of its 2 x 2 block.
                if (k == 0) uv_row<O>(row, out.u.data() + r * half_w, out.v.data() + r * half_w, half_w);
            }
        }
    });
}

}  // namespace

// Scales by truncation, not rounding: index 3 with factor 1.5 gives 4.5 and so 4. The result is
// capped at `last`, as float rounding could otherwise carry it past the end.
std::uint32_t nearest_source_index(std::uint32_t out_index, float factor, std::uint32_t last) noexcept {
    const float product = static_cast<float>(out_index) * factor;
    if (!(product > 0.0f)) return 0;  // negative or NaN
    // Converting a float of 2^32 or more to a 32-bit integer is undefined, so this must come
    // before the cast.
    if (product >= 4294967296.0f) return last;
    const auto idx = static_cast<std::uint32_t>(product);  // truncation toward zero
    return idx < last ? idx : last;
}

TextResult<> convert_to_i420(const PictureView& src, std::uint32_t out_width, std::uint32_t out_height,
                             I420Picture& out, DataParallelPool& pool) {
    if (src.width == 0 || src.height == 0) return std::unexpected(std::string("source picture is empty"));
    if (out_width < 2 || out_height < 2 || out_width % 2 || out_height % 2)
        return std::unexpected("output size " + std::to_string(out_width) + "x" + std::to_string(out_height) +
                               " is not even");
    const float fx = static_cast<float>(src.width) / static_cast<float>(out_width);
    const float fy = static_cast<float>(src.height) / static_cast<float>(out_height);
    std::vector<std::uint32_t> col_map(out_width), row_map(out_height);
    bool identity_cols = true;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        col_map[x] = nearest_source_index(x, fx, src.width - 1);
        // True when each output column reads the source column of the same number, which lets rows
        // be read in place without gathering. Equal widths are not required: 1001 to 1000 also
        // qualifies, since 999 * 1.001 truncates to 999.
        identity_cols = identity_cols && col_map[x] == x;
    }
    for (std::uint32_t y = 0; y < out_height; ++y) row_map[y] = nearest_source_index(y, fy, src.height - 1);

    // Both maps are non-decreasing: the last output pixel samples the furthest source pixel.
    const std::uint64_t furthest =
        (std::uint64_t{row_map.back()} * src.width + col_map.back()) * 4 + 4;
    // Tests only what will be read, with rows taken as unpadded. At 1920x1080 unscaled that is
    // (1079 * 1920 + 1919) * 4 + 4 = 8294400 bytes. All checks come before the first write to
    // `out`, so a failure leaves it as it was.
    if (furthest > src.bytes.size())
        return std::unexpected("source buffer of " + std::to_string(src.bytes.size()) +
                               " bytes is too short for a " + std::to_string(src.width) + "x" +
                               std::to_string(src.height) + " picture");

    // convert_rows takes its dimensions from `out` and writes through the planes' data pointers,
    // so both must be set before it runs.
    out.width = out_width;
    out.height = out_height;
    out.y.resize(std::size_t{out_width} * out_height);
    out.u.resize(std::size_t{out_width / 2} * (out_height / 2));
    out.v.resize(out.u.size());
    // Choosing the order once here makes the channel offsets and weights compile-time constants in
    // the row loops.
    if (src.order == PixelOrder::Rgba)
        convert_rows<PixelOrder::Rgba>(src, out, col_map, row_map, identity_cols, pool);
    else
        convert_rows<PixelOrder::Bgrx>(src, out, col_map, row_map, identity_cols, pool);
    return {};
}

// Builds a new picture on each call; a caller converting repeatedly can keep its buffers by using
// the overload above.
TextResult<I420Picture> convert_to_i420(const PictureView& src, std::uint32_t out_width,
                                        std::uint32_t out_height, DataParallelPool& pool) {
    I420Picture out;
    if (auto done = convert_to_i420(src, out_width, out_height, out, pool); !done) return std::unexpected(done.error());
    return out;
}

}  // namespace ovra
