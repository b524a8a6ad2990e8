// The local MAC address: the first interface, in the system's order, whose first six hardware-address
// bytes are not all zero (loopback and address-less interfaces are passed over), written as
// "0A:1B:2C:3D:4E:5F" (upper case, two digits per byte). Errors: "無法找到 MAC 地址" when no
// interface qualifies, "取得 MAC 地址失敗: <system error>" when the list cannot be read.
#pragma once

#include "engine/core_error.hpp"
#include "platform/network_adapters.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace ovra {

std::string format_mac(std::span<const std::uint8_t, 6> bytes);
TextResult<std::string> local_mac_address(platform::NetworkAdapters& adapters);

}  // namespace ovra
