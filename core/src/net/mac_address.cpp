/*
 * Finds a usable hardware address by walking the adapter list and formatting the first non-zero
 * candidate. The formatter takes exactly six bytes, so the search first normalises each address to
 * that length.
 */
#include "net/mac_address.hpp"

#include <algorithm>
#include <array>

namespace ovra {

std::string format_mac(std::span<const std::uint8_t, 6> bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ':';
        // High nibble first: 0x0A gives '0' then 'A'.
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0xF];
    }
    return out;
}

TextResult<std::string> local_mac_address(platform::NetworkAdapters& adapters) {
    auto links = adapters.links();
    if (!links) return std::unexpected("取得 MAC 地址失敗: " + links.error());
    for (const auto& link : *links) {
        // Shorter hardware addresses read as zero-padded to six bytes.
        std::array<std::uint8_t, 6> first{};
        // The cap at 6 prevents overrunning the array; a longer address loses its tail.
        std::copy_n(link.hardware_address.begin(), std::min<std::size_t>(6, link.hardware_address.size()),
                    first.begin());
        if (std::any_of(first.begin(), first.end(), [](auto b) { return b != 0; })) return format_mac(first);
    }
    return std::unexpected(std::string("無法找到 MAC 地址"));
}

}  // namespace ovra
