/*
 * Checks the two halves of a wake-up call: reading a MAC address from loosely written text, and
 * building the packet that repeats it.
 */
#include "net/wake_on_lan.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

TEST(WakeOnLan, ParsesOnlyHexDigits) {
    const MacAddress aabb = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    for (const char* text : {"AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff", "AABB.CCDD.EEFF", "aabbccddeeff",
                             " aA bB  cC\tdd:ee:FF ", "ü aabbccddeeff ß"})
        EXPECT_EQ(parse_mac(text), aabb) << text;
    // The two Gs are skipped like separators, which leaves exactly twelve digits.
    EXPECT_EQ(parse_mac("GG:00:11:22:33:44:55"), (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // The word MAC adds the hex digits A and C, making fourteen; the other texts have none, ten or
    // fourteen.
    for (const char* text : {"MAC 00:11:22:33:44:55", "", "0011223344", "00112233445566", "zz"})
        EXPECT_EQ(parse_mac(text), std::unexpected(std::string("無效的 MAC 地址長度"))) << text;
}

TEST(WakeOnLan, MagicPacketIsSyncThenSixteenCopies) {
    const MacAddress mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    auto p = magic_packet(mac);
    static_assert(sizeof(p) == 102);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
    // Copy `rep` starts at 6 + rep * 6, so the last one fills bytes 96 to 101 of the 102.
    for (int rep = 0; rep < 16; ++rep)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p[6 + rep * 6 + i], mac[i]) << rep;
}

}  // namespace
}  // namespace ovra
