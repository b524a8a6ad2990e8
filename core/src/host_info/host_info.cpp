/*
 * Answers the host queries that need build constants or device probes, as JSON objects.
 */
#include "host_info/host_info.hpp"

#include "host_info/build_values.hpp"
#include "platform/hid_device.hpp"

namespace ovra {

nlohmann::json build_info() {
    return {{"build_time", build_values::kBuildTime},
            {"git_commit", build_values::kGitCommit},
            {"version", build_values::kVersion}};
}

Task<nlohmann::json> check_host_screen_locked(Runtime& rt, platform::LockProbe& probe, std::string hid_device_path) {
    // The lambda borrows the path from this coroutine's frame, which lives until the await ends;
    // the probe belongs to the caller, who must keep it alive that long.
    auto [locked, injection] = co_await rt.run_blocking([&] {
        bool l = probe.is_secure_desktop();
        bool i = platform::vhid_available(hid_device_path);
        return std::pair{l, i};
    });
    co_return nlohmann::json{{"locked", locked}, {"platform", "windows"}, {"supportsPasswordInjection", injection}};
}

}  // namespace ovra
