#include "platform/linux/evdev_keys.hpp"

#include <array>
#include <utility>

namespace ovra::platform {
namespace {

// Codes 0x01-0x58 without the prefix equal the evdev numbers; these are the rest.
constexpr std::pair<std::uint8_t, std::uint16_t> kPlain[] = {
    {0x64, 183}, {0x65, 184}, {0x66, 185}, {0x67, 186}, {0x68, 187}, {0x69, 188},  // F13-F18
    {0x6A, 189}, {0x6B, 190}, {0x6C, 191}, {0x6D, 192}, {0x6E, 193}, {0x76, 194},  // F19-F24
    {0x70, 93},   // katakana/hiragana
    {0x73, 89},   // ro
    {0x79, 92},   // henkan
    {0x7B, 94},   // muhenkan
    {0x7D, 124},  // yen
    {0x7E, 121},  // numeric pad comma
};

constexpr std::pair<std::uint8_t, std::uint16_t> kExtended[] = {
    {0x10, 165},  // previous track
    {0x19, 163},  // next track
    {0x1C, 96},   // numeric pad enter
    {0x1D, 97},   // right control
    {0x20, 113},  // mute
    {0x21, 140},  // calculator
    {0x22, 164},  // play/pause
    {0x24, 166},  // stop
    {0x2E, 114},  // volume down
    {0x30, 115},  // volume up
    {0x32, 172},  // home page
    {0x35, 98},   // numeric pad /
    {0x37, 99},   // print screen
    {0x38, 100},  // right alt
    {0x45, 69},   // num lock
    {0x46, 119},  // break
    {0x47, 102},  // home
    {0x48, 103},  // up
    {0x49, 104},  // page up
    {0x4B, 105},  // left
    {0x4D, 106},  // right
    {0x4F, 107},  // end
    {0x50, 108},  // down
    {0x51, 109},  // page down
    {0x52, 110},  // insert
    {0x53, 111},  // delete
    {0x5B, 125},  // left logo key
    {0x5C, 126},  // right logo key
    {0x5D, 127},  // menu
    {0x5E, 116},  // power
    {0x5F, 142},  // sleep
    {0x63, 143},  // wake up
    {0x65, 217},  // search
    {0x66, 156},  // favourites
    {0x67, 173},  // refresh
    {0x68, 128},  // stop
    {0x69, 159},  // forward
    {0x6A, 158},  // back
    {0x6B, 157},  // my computer
    {0x6C, 155},  // mail
    {0x6D, 226},  // media select
};

template <std::size_t N>
constexpr std::array<std::uint16_t, 256> make_table(const std::pair<std::uint8_t, std::uint16_t> (&rows)[N], bool plain) {
    std::array<std::uint16_t, 256> t{};
    if (plain)
        for (unsigned sc = 0x01; sc <= 0x58; ++sc) t[sc] = static_cast<std::uint16_t>(sc);
    for (auto [sc, key] : rows) t[sc] = key;
    return t;
}

constexpr auto kPlainTable = make_table(kPlain, true);
constexpr auto kExtendedTable = make_table(kExtended, false);

}  // namespace

std::uint16_t evdev_key_for_scan_code(std::uint8_t scan, bool extended) noexcept {
    return extended ? kExtendedTable[scan] : kPlainTable[scan];
}

}  // namespace ovra::platform
