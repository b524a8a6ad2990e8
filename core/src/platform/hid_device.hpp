// The virtual HID keyboard that types logins on a locked screen, below the display server (the kernel
// turns its reports into key strokes that every session, greeter and locker receives).
// - vhid_open(path) opens the device node (setting OVRA_HID_DEVICE, /dev/uhid when unset) and creates
//   a boot-protocol keyboard on it; it returns once a consumer has opened the new keyboard (or after a
//   short settle time), so that the first report is not lost. The keyboard is removed when the handle
//   goes. Failure text (wording viewers know, the Linux error number in it):
//   "ovra virtual HID driver is not available (CreateFileW error <errno>). Install keyrelay-driver and
//   run the host with access to \\.\ovravhid."
// - write_report() sends one 8-byte boot keyboard report; 0 or an errno.
// - vhid_available(path) only checks that the node opens for writing.
// Calls block; use them from a blocking thread.
#pragma once

#include "engine/core_error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ovra::platform {

using HidKeyboardReport = std::array<std::uint8_t, 8>;

class HidKeyboard {
public:
    virtual ~HidKeyboard() = default;
    virtual int write_report(const HidKeyboardReport& report) = 0;
};

// The device path of the setting OVRA_HID_DEVICE, "/dev/uhid" when unset.
std::string hid_device_setting();

// Longest wait for a consumer of a new keyboard.
inline constexpr std::chrono::milliseconds kHidConsumerWait{1000};

TextResult<std::unique_ptr<HidKeyboard>> vhid_open(const std::string& path);
inline TextResult<std::unique_ptr<HidKeyboard>> vhid_open() { return vhid_open(hid_device_setting()); }

bool vhid_available(const std::string& path);
inline bool vhid_available() { return vhid_available(hid_device_setting()); }

// The boot keyboard report descriptor the device is created with.
std::span<const std::uint8_t> boot_keyboard_descriptor();

}  // namespace ovra::platform
