/*
 * Converts between bytes and base64 text, working on groups of four characters and three bytes
 * through one alphabet string. Decoding uses a reverse table built from that alphabet at compile
 * time and gives up at the first fault; encoding pads the last group when bytes are left over.
 */
#include "commands/base64.hpp"

#include <array>

namespace ovra::commands {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the range 0 to 63 of real values, so one comparison finds a foreign character; "="
// counts as foreign too.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}

constexpr auto kValues = make_values();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 - pad);
    // full is the offset of the last group, the only one where padding is accepted.
    const std::size_t full = text.empty() ? 0 : text.size() - 4;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        const std::size_t data = i == full ? 4 - pad : 4;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t v = 0;
            if (k < data) {
                v = kValues[static_cast<unsigned char>(text[i + k])];
                if (v == kInvalid) return std::nullopt;
            } else if (text[i + k] != '=') {
                return std::nullopt;
            }
            // For "QQ==" both Q are 16, so group becomes 0x410000 and yields the byte 0x41. "QR=="
            // gives 0x411000 and is rejected by the bit check below.
            group = (group << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (data > 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (data > 3) out.push_back(static_cast<std::uint8_t>(group));
        // The bits a padded group does not carry must be zero (one encoding per byte string).
        if ((data == 2 && (group & 0xFFFF) != 0) || (data == 3 && (group & 0xFF) != 0)) return std::nullopt;
    }
    return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(two ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace ovra::commands
