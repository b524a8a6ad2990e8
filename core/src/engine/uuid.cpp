/*
 * Draws random bytes from the kernel and formats sixteen of them as a UUID.
 */
#include "engine/uuid.hpp"

#include "engine/panic.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace ovra {

void fill_random(std::span<std::uint8_t> b) {
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        // A signal only repeats the call; any other error panics, so callers never get a partly
        // filled buffer.
        if (n < 0) {
            if (errno == EINTR) continue;
            panic("getrandom failed");
        }
        got += static_cast<std::size_t>(n);
    }
}

std::string random_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    fill_random(b);
    // Sets the version and variant bits: 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

}  // namespace ovra
