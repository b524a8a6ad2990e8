// Start-at-login: an XDG autostart entry "$XDG_CONFIG_HOME/autostart/<id>.desktop" (XDG_CONFIG_HOME
// defaults to ~/.config). enable writes it for the running program with no extra launch arguments,
// disable removes it, is_enabled tells whether it exists and is not hidden.
#pragma once

#include "engine/core_error.hpp"

#include <filesystem>
#include <string>

namespace ovra::shell {

class Autostart {
public:
    Autostart(std::string id, std::string name, std::filesystem::path executable);

    TextResult<void> enable() const;
    TextResult<void> disable() const;
    bool is_enabled() const;

    // The entry's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
    std::filesystem::path entry_path() const;

private:
    std::string id_;
    std::string name_;
    std::filesystem::path executable_;
};

// The running program's own path (/proc/self/exe).
std::filesystem::path current_executable();

}  // namespace ovra::shell
