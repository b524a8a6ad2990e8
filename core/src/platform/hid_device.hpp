// The virtual HID keyboard device that types logins on a locked screen. vhid_open() opens it for
// writing (one handle per operation, closed when the handle goes); vhid_available() only tries.
// The failure text keeps the wording viewers know, with the Linux error number in it.
#pragma once

#include "engine/core_error.hpp"
#include "platform/unique_fd.hpp"

#include <string>

namespace ovra::platform {

// The device path of the setting OVRA_HID_DEVICE, "/dev/uhid" when unset.
std::string hid_device_setting();

TextResult<UniqueFd> vhid_open(const std::string& path);
inline TextResult<UniqueFd> vhid_open() { return vhid_open(hid_device_setting()); }

bool vhid_available(const std::string& path);
inline bool vhid_available() { return vhid_available(hid_device_setting()); }

}  // namespace ovra::platform
