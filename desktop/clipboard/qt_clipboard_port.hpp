// QtClipboardPort: the system clipboard (X11 CLIPBOARD selection, not PRIMARY) through QClipboard.
// Every call runs on the GUI thread through the App handle and completes the engine task from there;
// the GUI thread never waits on the engine. Text goes in and out as UTF-8, unchanged.
// read_text() fails when the clipboard holds no text (an image only, no owner) or empty text.
#pragma once

#include "platform/clipboard_port.hpp"
#include "ui/app.hpp"

namespace ovra {

inline constexpr std::string_view kClipboardNoText =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

class QtClipboardPort final : public platform::ClipboardPort {
public:
    explicit QtClipboardPort(App& app) : app_(app) {}
    Task<TextResult<std::string>> read_text() override;
    Task<TextResult<void>> write_text(std::string text) override;

private:
    App& app_;
};

}  // namespace ovra
