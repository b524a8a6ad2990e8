// DisplayDriver: the virtual-display driver's control device. One request = open the device, one
// control call with the request's input bytes (no output), close; nothing is kept between requests.
// The outcome tells whether the device could be opened and whether the driver accepted the request;
// error numbers are not reported upward.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ovra::platform {

enum class DriverOutcome { Accepted, OpenFailed, Rejected };

class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;
    virtual DriverOutcome control(std::uint32_t code, std::span<const std::uint8_t> input) = 0;
};

// Linux back-end: the device file at `path` (empty = no device). A request is written as one record:
// the control code as 4 bytes little-endian, then the input bytes; a short or failed write counts
// as a rejection.
std::unique_ptr<DisplayDriver> make_device_file_display_driver(std::string path);

// The device path of the setting OVRA_DISPLAY_DRIVER_DEVICE (read from the environment; empty when unset).
std::string display_driver_device_setting();

}  // namespace ovra::platform
