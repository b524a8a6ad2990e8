// Virtual monitors through the indirect display driver. Requests (no output buffer):
//   plug    code 0x222004, 16 bytes: index, width, height, refresh Hz as u32 little-endian
//   unplug  code 0x222008, 4 bytes: index as u32 little-endian
// Every failure is a SystemError; the system's error number is not reported. Values are passed to
// the driver unchecked.
#pragma once

#include "engine/core_error.hpp"
#include "platform/display_driver.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace ovra {

inline constexpr std::uint32_t kPlugMonitorCode = 0x222004;
inline constexpr std::uint32_t kUnplugMonitorCode = 0x222008;

std::array<std::uint8_t, 16> plug_request(std::uint32_t index, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t refresh_hz);
std::array<std::uint8_t, 4> unplug_request(std::uint32_t index);

CoreResult<void> idd_plug_monitor(platform::DisplayDriver& driver, std::uint32_t index, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t refresh_hz);
CoreResult<void> idd_unplug_monitor(platform::DisplayDriver& driver, std::uint32_t index);

// The commands: "plug_success|i|w|h|hz" / "unplug_success|i", or the error's display text.
TextResult<std::string> plug_virtual_monitor(platform::DisplayDriver& driver, std::uint32_t index,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);
TextResult<std::string> unplug_virtual_monitor(platform::DisplayDriver& driver, std::uint32_t index);

}  // namespace ovra
