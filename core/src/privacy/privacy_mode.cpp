/*
 * Switches the display driver first and the mask window second, for enabling and disabling alike;
 * the mask's outcome alone decides whether the caller gets an error.
 */
#include "privacy/privacy_mode.hpp"

#include "privacy/virtual_display.hpp"

#include <cstdio>

namespace ovra {

Task<TextResult<std::string>> toggle_privacy_mode(platform::DisplayDriver& driver, PrivacyMask& mask, bool enable) {
    if (enable) {
        (void)idd_plug_monitor(driver, kPrivacyMonitorIndex, 1920, 1080, 144);
        auto opened = co_await mask.open_if_absent();
        if (!opened) {
            std::string line = "[privacy] 建立遮罩失敗: " + opened.error() + "\n";
            std::fputs(line.c_str(), stdout);
            // Flushed at once because stdout is usually fully buffered when it goes to a pipe or
            // file.
            std::fflush(stdout);
            co_return std::unexpected("建立遮罩失敗: " + opened.error());
        }
        co_return std::string("privacy_mode_enabled");
    }
    (void)idd_unplug_monitor(driver, kPrivacyMonitorIndex);
    co_await mask.close_if_present();
    co_return std::string("privacy_mode_disabled");
}

}  // namespace ovra
