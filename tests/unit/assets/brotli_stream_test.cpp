/*
 * Round-trips data through the Brotli encoder and the decoder under test, then checks that damaged
 * streams are refused. The lengths are chosen around the 4096-byte window, where a streaming
 * decoder has to carry its state over.
 */
#include "assets/brotli_stream.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

using ovra::assets::decode_brotli;

namespace {

std::vector<unsigned char> compress(const std::string& raw) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // resize below.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Incompressible bytes, so that the stream itself spans several 4096-byte input windows.
std::string random_text(std::size_t n) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

}  // namespace

TEST(BrotliStream, DecodesAcrossManyInputAndOutputWindows) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{4097},
                                std::size_t{100'000}}) {
        const std::string raw = random_text(n);
        const auto decoded = decode_brotli(compress(raw));
        ASSERT_TRUE(decoded) << n;
        EXPECT_EQ(*decoded, raw) << n;
    }
}

TEST(BrotliStream, RejectsBrokenStreams) {
    const auto good = compress(random_text(20'000));
    ASSERT_GT(good.size(), 8192u);

    auto truncated = good;
    truncated.resize(good.size() - 1);
    EXPECT_FALSE(decode_brotli(truncated));

    // The first window is full and valid, but the stream is unfinished: running out of input
    // exactly at a window's edge must not pass for its end.
    auto cut_at_window = good;
    cut_at_window.resize(4096);
    EXPECT_FALSE(decode_brotli(cut_at_window));

    auto trailing = good;
    trailing.push_back(0x00);
    EXPECT_FALSE(decode_brotli(trailing));

    const std::vector<unsigned char> garbage(64, 0xff);
    EXPECT_FALSE(decode_brotli(garbage));
    // No input is an error, unlike the compressed form of an empty text, which decodes to "".
    EXPECT_FALSE(decode_brotli({}));
}
