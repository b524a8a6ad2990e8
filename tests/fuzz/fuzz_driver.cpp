// Runs the fuzz target for a fixed time without libFuzzer (the project builds with GCC): each input
// is a mutation of a seed packet of every event type (or of an earlier input), or random bytes. A
// sanitizer report ends the run with a non-zero status.
//   input_packet_fuzz <seconds> [seed]
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Defined in input_packet_fuzz.cpp with the signature libFuzzer expects, so the same target links
// with either driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Twelve bytes: the sequence number, high byte first, then eight fixed bytes. The event type a
// seed appends next is therefore at index 12, which the mutation loop in main relies on.
Bytes header(std::uint32_t seq) {
    return {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq), 0, 0, 1, 0x8B,
            0xCF, 0xE5, 0x68, 0};
}

// Appends the float's bit pattern high byte first, so 1.0f (0x3F800000) becomes 3F 80 00 00. The
// shift must be signed: it ends the loop by going from 0 to -8.
void put_f32(Bytes& b, float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(u >> s));
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    // NaN and the infinities pass through 1.0f - x as non-finite values too, so both floats of
    // those packets are extreme.
    const float floats[] = {0.0f, 0.5f, 1.0f, -3.0f, 1.7f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3.4e38f};
    for (float x : floats) {
        for (std::uint8_t type : {1, 7, 9}) {
            Bytes b = header(1);
            b.push_back(type);
            put_f32(b, x);
            put_f32(b, 1.0f - x);
            if (type == 9) b.insert(b.end(), {0xFF, 0xFF, 0xA6, 0x5A});
            out.push_back(b);
        }
        for (std::uint8_t type : {2, 3}) {
            Bytes b = header(2);
            b.push_back(type);
            // The running count varies this byte between 1 and 3: the first two such packets are
            // built at sizes 3 and 4 and get 1 and 2.
            b.push_back(std::uint8_t(1 + out.size() % 3));
            put_f32(b, x);
            put_f32(b, x);
            out.push_back(b);
        }
    }
    for (std::uint16_t vk : {16, 37, 65, 144, 163, 165, 255, 0x13, 0xFFFF}) {
        for (std::uint8_t type : {5, 6}) {
            Bytes b = header(3);
            b.insert(b.end(), {type, std::uint8_t(vk >> 8), std::uint8_t(vk), 0xF});
            out.push_back(b);
        }
    }
    Bytes scroll = header(4);
    scroll.insert(scroll.end(), {4, 0x80, 0x00, 0x7F, 0xFF});
    out.push_back(scroll);
    // The text has no length field and runs to the end of the packet. The last two cases are an
    // encoded surrogate, which is invalid UTF-8, and U+10FFFF, the highest code point.
    for (std::string text : {std::string("a\xF0\x9F\x98\x80"), std::string("\xC3\xA9\r\n\t"), std::string(300, 'x'),
                             std::string("\xED\xA0\x80"), std::string("\xF4\x8F\xBF\xBF")}) {
        Bytes b = header(5);
        b.push_back(8);
        b.insert(b.end(), text.begin(), text.end());
        out.push_back(b);
    }
    Bytes reset = header(0);
    reset.push_back(0xFF);
    out.push_back(reset);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    std::printf("input_packet_fuzz: seed %llu (rerun with: input_packet_fuzz %s %llu)\n",
                static_cast<unsigned long long>(seed), argc > 1 ? argv[1] : "10", static_cast<unsigned long long>(seed));
    // Flushed now because an aborting run would lose buffered output, and with it the seed needed
    // to repeat the run.
    std::fflush(stdout);
    std::mt19937_64 rng(seed);
    // A bound of 0 yields 0 instead of dividing by zero, so an empty pool entry can be passed in
    // below.
    auto pick = [&](std::size_t n) { return std::size_t(rng() % (n ? n : 1)); };
    std::vector<Bytes> pool = seeds();
    const std::size_t seed_count = pool.size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    for (Bytes b; std::chrono::steady_clock::now() < end; ++runs) {
        if (pick(16) == 0) {
            b.resize(pick(48));
            for (auto& x : b) x = std::uint8_t(rng());
        } else {
            b = pool[pick(pool.size())];
            // One to four mutations are stacked on a copy, so the pool entry itself stays as it
            // was.
            for (std::size_t n = 1 + pick(4); n > 0; --n) {
                switch (pick(7)) {
                    case 0: if (!b.empty()) b[pick(b.size())] ^= std::uint8_t(1u << pick(8)); break;
                    case 1: if (!b.empty()) b[pick(b.size())] = std::uint8_t(rng()); break;
                    case 2: if (!b.empty()) b[pick(b.size())] = std::uint8_t("\x00\x01\x7F\x80\xFF\xC0\xED\xF4"[pick(8)]); break;
                    case 3: b.resize(pick(b.size() + 1)); break;
                    // The new length is at most the old one, so this only truncates, possibly to
                    // nothing.
                    case 4: for (std::size_t k = pick(24); k > 0; --k) b.insert(b.begin() + pick(b.size() + 1), std::uint8_t(rng())); break;
                    // Up to 23 random bytes, each at its own position; the + 1 lets one land at
                    // the very end.
                    case 5: { const Bytes& o = pool[pick(pool.size())]; b.insert(b.end(), o.begin() + pick(o.size()), o.end()); break; }
                    // Overwrites the type byte behind the header, so a body meets the parser of
                    // another event type.
                    case 6: if (b.size() > 12) b[12] = std::uint8_t(rng()); break;
                }
            }
            // Splices of pooled inputs would otherwise let sizes grow from one generation to the
            // next.
            if (b.size() > 4096) b.resize(4096);
        }
        LLVMFuzzerTestOneInput(b.data(), b.size());
        if (pick(64) == 0) {
            // About one input in 64 is kept by chance, not by coverage. The 70 seeds stay in front
            // and are never replaced; only the 256 slots after them are recycled.
            if (pool.size() < seed_count + 256) pool.push_back(b);
            else pool[seed_count + pick(256)] = b;
        }
    }
    std::printf("input_packet_fuzz: %llu inputs in %.0f s, no fault\n", static_cast<unsigned long long>(runs), seconds);
    return 0;
}
