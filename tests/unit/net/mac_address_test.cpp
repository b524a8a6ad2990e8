/*
 * Checks which interface address is reported as the machine's MAC address, using a fake adapter
 * list in place of the real one. Errors are values of the same result type as the address, so one
 * comparison covers both.
 */
#include "net/mac_address.hpp"
#include "platform/fake/fake_network_adapters.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

using platform::LinkEntry;

TEST(MacAddress, FirstNonZeroAddressInListOrder) {
    struct Case {
        const char* what;
        std::vector<LinkEntry> links;
        TextResult<std::string> want;
    };
    // In the ib0 row just bytes beyond the sixth are non-zero, so it counts as all zeros and the
    // search moves on to eth0.
    const Case cases[] = {
        {"no interfaces", {}, std::unexpected(std::string("無法找到 MAC 地址"))},
        {"loopback only", {{"lo", {0, 0, 0, 0, 0, 0}}}, std::unexpected(std::string("無法找到 MAC 地址"))},
        {"address-less tunnel only", {{"tun0", {}}}, std::unexpected(std::string("無法找到 MAC 地址"))},
        {"upper case with leading zeros",
         {{"lo", {0, 0, 0, 0, 0, 0}}, {"v0", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}}, {"v1", {1, 2, 3, 4, 5, 6}}},
         std::string("0A:1B:2C:3D:4E:5F")},
        {"only the first six bytes count",
         {{"ib0", {0, 0, 0, 0, 0, 0, 0xfe, 0x80}}, {"eth0", {0, 0, 0, 0, 0, 1, 0xff}}},
         std::string("00:00:00:00:00:01")},
        {"a short address reads zero-padded", {{"ipip0", {10, 0, 0, 1}}}, std::string("0A:00:00:01:00:00")},
    };
    for (const auto& c : cases) {
        // A fresh fake for each row keeps one list from leaking into the next.
        platform::FakeNetworkAdapters adapters;
        adapters.link_list = c.links;
        EXPECT_EQ(local_mac_address(adapters), c.want) << c.what;
    }
}

TEST(MacAddress, UnreadableListNamesTheError) {
    platform::FakeNetworkAdapters adapters;
    // A set failure makes the listing itself fail, which has to read differently from a list
    // without a usable address.
    adapters.failure = "Permission denied";
    EXPECT_EQ(local_mac_address(adapters), std::unexpected(std::string("取得 MAC 地址失敗: Permission denied")));
}

}  // namespace
}  // namespace ovra
