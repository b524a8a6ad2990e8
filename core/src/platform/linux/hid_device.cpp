#include "platform/hid_device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ovra::platform {

std::string hid_device_setting() {
    const char* v = std::getenv("OVRA_HID_DEVICE");
    return v && *v ? v : "/dev/uhid";
}

TextResult<UniqueFd> vhid_open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::unexpected("ovra virtual HID driver is not available (CreateFileW error " + std::to_string(errno) +
                               "). Install keyrelay-driver and run the host with access to \\\\.\\ovravhid.");
    return fd;
}

bool vhid_available(const std::string& path) { return vhid_open(path).has_value(); }

}  // namespace ovra::platform
