/*
 * Holds the process's one set of facilities in a lazily filled optional, guarded by one mutex.
 * Readers receive a copy and use it after the lock is released; installers replace the whole set
 * or a single member.
 */
#include "commands/host_facilities.hpp"

#include "platform/hid_device.hpp"

#include <mutex>
#include <optional>

namespace ovra::commands {
namespace {

std::mutex& facilities_mutex() {
    static std::mutex m;
    return m;
}

// Call only with facilities_mutex() held, and do not keep the reference after releasing it.
std::optional<HostFacilities>& current() {
    static std::optional<HostFacilities> f;
    return f;
}

}  // namespace

HostFacilities linux_host_facilities() {
    HostFacilities f;
    f.credentials = platform::make_secret_service_store();
    f.display_driver = platform::make_device_file_display_driver(platform::display_driver_device_setting());
    f.adapters = platform::make_rtnetlink_adapters();
    // Dereferences adapters, so that member must be set first.
    f.network_health = std::make_shared<NetworkHealthCache>(*f.adapters);
    f.lock_probe = platform::make_session_lock_probe();
    f.hid_device = platform::hid_device_setting();
    return f;
}

HostFacilities host_facilities() {
    std::lock_guard lock(facilities_mutex());
    // Building happens under the lock, so two first callers cannot make two sets.
    // linux_host_facilities() must not call back into host_facilities(), as the mutex is not
    // recursive.
    if (!current()) current() = linux_host_facilities();
    return *current();
}

void install_host_facilities(HostFacilities facilities) {
    std::lock_guard lock(facilities_mutex());
    // Replaces every member, including a clipboard or dialog installed earlier; copies already
    // handed out keep the old ones.
    current() = std::move(facilities);
}

void install_clipboard_port(std::shared_ptr<platform::ClipboardPort> port) {
    std::lock_guard lock(facilities_mutex());
    if (!current()) current() = linux_host_facilities();
    current()->clipboard = std::move(port);
}

void install_file_dialog(std::shared_ptr<platform::FileDialog> dialog) {
    std::lock_guard lock(facilities_mutex());
    if (!current()) current() = linux_host_facilities();
    current()->file_dialog = std::move(dialog);
}

}  // namespace ovra::commands
