// QtFileDialog: the open-file dialog as a QFileDialog for existing files, opened without a parent on
// the GUI thread (through the App handle) and answered from its `finished` signal, so neither the GUI
// nor the engine waits on the other. Paths go out as the file system's bytes.
#pragma once

#include "platform/file_dialog.hpp"
#include "ui/app.hpp"

namespace ovra {

class QtFileDialog final : public platform::FileDialog {
public:
    explicit QtFileDialog(App& app) : app_(app) {}
    Task<std::optional<std::vector<std::string>>> pick_files() override;

private:
    App& app_;
};

}  // namespace ovra
