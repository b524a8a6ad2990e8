// The platform facilities behind the host commands that need no session, one set per process.
// host_facilities() makes the Linux back-ends on first use (settings read from the environment then);
// the shell installs the clipboard port and the file dialog, which live on the GUI thread, and tests
// install fakes with install_host_facilities() before any call.
#pragma once

#include "net/network_health.hpp"
#include "platform/clipboard_port.hpp"
#include "platform/credential_store.hpp"
#include "platform/display_driver.hpp"
#include "platform/file_dialog.hpp"
#include "platform/lock_probe.hpp"
#include "platform/network_adapters.hpp"

#include <memory>
#include <string>

namespace ovra::commands {

struct HostFacilities {
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::DisplayDriver> display_driver;
    std::shared_ptr<platform::NetworkAdapters> adapters;
    std::shared_ptr<NetworkHealthCache> network_health;  // over `adapters`
    std::shared_ptr<platform::LockProbe> lock_probe;
    std::string hid_device;                               // path of the virtual HID keyboard device
    std::shared_ptr<platform::ClipboardPort> clipboard;   // none until the shell installs one
    std::shared_ptr<platform::FileDialog> file_dialog;    // none until the shell installs one
};

// The Linux back-ends with the settings of the environment; no clipboard port.
HostFacilities linux_host_facilities();

// A copy of the current set (its members are shared, so a call keeps what it started with).
HostFacilities host_facilities();
void install_host_facilities(HostFacilities facilities);
void install_clipboard_port(std::shared_ptr<platform::ClipboardPort> port);
void install_file_dialog(std::shared_ptr<platform::FileDialog> dialog);

}  // namespace ovra::commands
