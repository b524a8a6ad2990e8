// Privacy mode: virtual monitor 1 (1920 x 1080, 144 Hz) plugged in the display driver plus a black
// mask window ("privacy-mask") over the screen. The host keeps no flag: privacy mode is on while the
// mask window exists. Driver errors are ignored (the driver is optional); a mask that cannot be
// built makes the call reject, so that nobody believes the screen hidden while it is not.
//   enable   plug, then open the mask if absent (an existing mask is left as it is) -> "privacy_mode_enabled"
//   disable  unplug, then close the mask through an ordinary close request -> "privacy_mode_disabled"
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "platform/display_driver.hpp"

#include <string>

namespace ovra {

// The mask window, owned by the GUI. Both calls are done on the GUI thread, each as one step, so two
// overlapping enables find or build one window.
class PrivacyMask {
public:
    virtual ~PrivacyMask() = default;
    // Builds the mask unless a window with its label exists; fails with the shell's error text.
    virtual Task<TextResult<void>> open_if_absent() = 0;
    // Sends the mask an ordinary close request when it exists; failures are dropped.
    virtual Task<void> close_if_present() = 0;
};

inline constexpr std::uint32_t kPrivacyMonitorIndex = 1;

// On a mask failure writes "[privacy] 建立遮罩失敗: <error>" to stdout and rejects with
// "建立遮罩失敗: <error>".
Task<TextResult<std::string>> toggle_privacy_mode(platform::DisplayDriver& driver, PrivacyMask& mask, bool enable);

}  // namespace ovra
