/*
 * Turns monitor settings into the driver's byte requests and the driver's outcome into results. A
 * command calls its idd_ function, which builds the request, passes it to control() and maps the
 * outcome to success or a system error; the command then flattens that into text. Nothing is kept
 * between calls, so the caller must remember which index it plugged.
 */
#include "privacy/virtual_display.hpp"


namespace ovra {
namespace {

// Shifting makes the byte order independent of the host's: 1920 is 0x780 and is written as 80 07
// 00 00. The caller must provide four writable bytes at out.
void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Fields sit at offsets 0, 4, 8 and 12 without padding; for a height of 1080 (0x438), bytes 8 to
// 11 are 38 04 00 00.
std::array<std::uint8_t, 16> plug_request(std::uint32_t index, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t refresh_hz) {
    std::array<std::uint8_t, 16> r{};
    put_u32(&r[0], index);
    put_u32(&r[4], width);
    put_u32(&r[8], height);
    put_u32(&r[12], refresh_hz);
    return r;
}

std::array<std::uint8_t, 4> unplug_request(std::uint32_t index) {
    std::array<std::uint8_t, 4> r{};
    put_u32(&r[0], index);
    return r;
}

CoreResult<void> idd_plug_monitor(platform::DisplayDriver& driver, std::uint32_t index, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t refresh_hz) {
    auto request = plug_request(index, width, height, refresh_hz);
    switch (driver.control(kPlugMonitorCode, request)) {
        case platform::DriverOutcome::Accepted: return {};
        case platform::DriverOutcome::OpenFailed:
            return std::unexpected(
                CoreError::system("無法連接虛擬顯示卡驅動。請確認 IDD 驅動是否已安裝且正常運作。"));
        // Leaves the switch for the shared return below, so a value outside the listed outcomes
        // would also end as a refusal.
        case platform::DriverOutcome::Rejected: break;
    }
    return std::unexpected(CoreError::system("IDD 驅動拒絕了插入虛擬螢幕的 IOCTL 請求"));
}

CoreResult<void> idd_unplug_monitor(platform::DisplayDriver& driver, std::uint32_t index) {
    auto request = unplug_request(index);
    switch (driver.control(kUnplugMonitorCode, request)) {
        case platform::DriverOutcome::Accepted: return {};
        case platform::DriverOutcome::OpenFailed: return std::unexpected(CoreError::system("無法連接虛擬顯示卡驅動"));
        case platform::DriverOutcome::Rejected: break;
    }
    return std::unexpected(CoreError::system("IDD 驅動拒絕了拔除虛擬螢幕的 IOCTL 請求"));
}

TextResult<std::string> plug_virtual_monitor(platform::DisplayDriver& driver, std::uint32_t index,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
    if (auto r = idd_plug_monitor(driver, index, width, height, refresh_hz); !r)
        return std::unexpected(r.error().display());
    // Echoes the arguments as requested, not values read back from the driver: index 1 at 1920 x
    // 1080 and 144 Hz gives "plug_success|1|1920|1080|144".
    return "plug_success|" + std::to_string(index) + "|" + std::to_string(width) + "|" + std::to_string(height) + "|" +
           std::to_string(refresh_hz);
}

TextResult<std::string> unplug_virtual_monitor(platform::DisplayDriver& driver, std::uint32_t index) {
    if (auto r = idd_unplug_monitor(driver, index); !r) return std::unexpected(r.error().display());
    return "unplug_success|" + std::to_string(index);
}

}  // namespace ovra
