/*
 * Turns MAC text into a magic packet and broadcasts it. Parsing comes first, so bad text fails
 * before a socket is opened; each later socket step reports through one shared error code, checked
 * before the next stage.
 */
#include "net/wake_on_lan.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ovra {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

TextResult<MacAddress> parse_mac(std::string_view text) {
    MacAddress mac{};
    std::size_t digits = 0;
    for (char c : text) {
        int v = hex_value(c);
        if (v < 0) continue;
        // Two digits fill one byte, high nibble first: 'A' then '3' gives 0x0A, then 0xA3. The
        // guard stops writes past the array while counting continues, so 13 digits are still
        // rejected.
        if (digits < 12) mac[digits / 2] = static_cast<std::uint8_t>(mac[digits / 2] << 4 | v);
        ++digits;
    }
    if (digits != 12) return std::unexpected(std::string("無效的 MAC 地址長度"));
    return mac;
}

MagicPacket magic_packet(const MacAddress& mac) {
    MagicPacket p;
    std::fill_n(p.begin(), 6, 0xFF);
    // The last copy starts at 6 + 15 * 6 = 96 and ends at 102, exactly filling the packet.
    for (std::size_t i = 0; i < 16; ++i) std::copy(mac.begin(), mac.end(), p.begin() + 6 + i * 6);
    return p;
}

Task<TextResult<void>> wake_on_lan(std::string mac_text, asio::ip::udp::endpoint destination) {
    auto mac = parse_mac(mac_text);
    if (!mac) co_return std::unexpected(mac.error());
    const MagicPacket packet = magic_packet(*mac);

    asio::ip::udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    // A failed open skips the bind and shares its error text.
    if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
    if (ec) co_return std::unexpected("無法綁定本地 UDP 埠: " + ec.message());
    // The system refuses sends to a broadcast address unless this option is set first.
    socket.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) co_return std::unexpected("無法開啟 UDP 廣播模式: " + ec.message());
    co_await socket.async_send_to(asio::buffer(packet), destination, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected("無法發送 Magic Packet: " + ec.message());
    co_return TextResult<void>{};
}

}  // namespace ovra
