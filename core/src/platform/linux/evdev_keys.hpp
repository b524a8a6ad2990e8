// Set-1 scan codes (the E0 prefix given as `extended`) to Linux evdev key codes, the numbering X
// servers on evdev keymaps use as keycode - 8. 0 for a code without a key. Following the desktop
// convention, 0x45 is num lock with or without the prefix.
#pragma once

#include <cstdint>

namespace ovra::platform {

std::uint16_t evdev_key_for_scan_code(std::uint8_t scan, bool extended) noexcept;

}  // namespace ovra::platform
