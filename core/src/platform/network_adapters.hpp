// NetworkAdapters: the machine's network interfaces as the system lists them (interface index order).
// - addresses(): one entry per unicast address, IPv4 and IPv6, with its interface's name and whether
//   the address is in the preferred state (not tentative, not failed duplicate detection, not deprecated).
// - links(): every interface with its hardware address (empty when it has none).
// Failures carry the system's error text.
#pragma once

#include "engine/core_error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovra::platform {

struct AddressEntry {
    std::string adapter;               // interface name
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4 bytes
    bool preferred = true;
};

struct LinkEntry {
    std::string name;
    std::vector<std::uint8_t> hardware_address;
};

class NetworkAdapters {
public:
    virtual ~NetworkAdapters() = default;
    virtual TextResult<std::vector<AddressEntry>> addresses() = 0;
    virtual TextResult<std::vector<LinkEntry>> links() = 0;
};

// Linux back-end: rtnetlink dumps (RTM_GETADDR, RTM_GETLINK) of the process's network namespace.
std::unique_ptr<NetworkAdapters> make_rtnetlink_adapters();

}  // namespace ovra::platform
