// Small host commands that need no session:
//   build_info()               {"build_time","git_commit","version"}, fixed when the program is built
//   open_login_items_settings  always rejects with "僅支援 macOS"
//   check_host_screen_locked   {"locked","platform":"windows","supportsPasswordInjection"}: the lock probe
//                              first, then whether the virtual HID keyboard device opens
//   wake_display               does nothing
//   app_product_name           the configured product name, else "ovra Host"
// "platform" stays "windows": viewers and the page key their login prompt on that value.
#pragma once

#include "engine/core_error.hpp"
#include "engine/runtime.hpp"
#include "platform/lock_probe.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ovra {

nlohmann::json build_info();

inline TextResult<void> open_login_items_settings() { return std::unexpected(std::string("僅支援 macOS")); }

inline void wake_display() {}

inline std::string app_product_name(const std::optional<std::string>& configured) {
    return configured ? *configured : std::string("ovra Host");
}

// Both probes block briefly (D-Bus, X, a device open): they run on the blocking pool.
Task<nlohmann::json> check_host_screen_locked(Runtime& rt, platform::LockProbe& probe, std::string hid_device_path);

}  // namespace ovra
