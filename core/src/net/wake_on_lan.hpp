// Wake-on-LAN: one magic packet (6 x 0xFF, then the MAC 16 times: 102 bytes) sent once as a UDP
// broadcast from 0.0.0.0:0 to 255.255.255.255:9 (the destination can be changed for tests).
// The MAC text counts only its ASCII hex digits; exactly 12 must remain. Errors are plain texts:
//   "無效的 MAC 地址長度", "無法綁定本地 UDP 埠: <os>", "無法開啟 UDP 廣播模式: <os>", "無法發送 Magic Packet: <os>".
// Nothing is logged; the socket is closed on every path.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovra {

using MacAddress = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

TextResult<MacAddress> parse_mac(std::string_view text);
MagicPacket magic_packet(const MacAddress& mac);

inline asio::ip::udp::endpoint wake_destination() {
    return {asio::ip::address_v4::broadcast(), 9};
}

// Runs on the caller's executor (asynchronous socket operations).
Task<TextResult<void>> wake_on_lan(std::string mac, asio::ip::udp::endpoint destination = wake_destination());

}  // namespace ovra
