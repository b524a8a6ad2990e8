// FileDialog: the system's open-file dialog with multiple selection (no title, no file-type filters,
// no start folder, no owner window), reachable from engine tasks. The implementation shows it on the
// thread that owns the GUI and completes the returned task from there, without blocking either side.
// pick_files(): the chosen paths in the dialog's order (file-system bytes), or nullopt when the user
// cancelled.
#pragma once

#include "engine/wait_list.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ovra::platform {

class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual Task<std::optional<std::vector<std::string>>> pick_files() = 0;
};

}  // namespace ovra::platform
