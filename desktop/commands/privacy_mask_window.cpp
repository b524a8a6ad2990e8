/*
 * Opens and closes the privacy mask window, identified by its label. Both operations hop to the
 * GUI thread and check there whether the window exists, so repeating either one does no harm.
 */
#include "commands/privacy_mask_window.hpp"

namespace ovra::commands {

WindowSpec privacy_mask_spec() {
    WindowSpec spec;
    spec.label = std::string(kPrivacyMaskLabel);
    spec.page = "privacy.html";
    spec.title = "Privacy Mode";
    spec.fullscreen = true;
    spec.frameless = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    return spec;
}

Task<TextResult<void>> PrivacyMaskWindow::open_if_absent() {
    App& app = app_;
    co_return co_await on_gui(app, [&app]() -> TextResult<void> {
        // Check and creation share one GUI-thread step, so no other work on that thread can open
        // the window in between. An existing window counts as success.
        if (app.has_window(kPrivacyMaskLabel)) return {};
        return app.create_window(privacy_mask_spec());
    });
}

Task<void> PrivacyMaskWindow::close_if_present() {
    App& app = app_;
    co_await on_gui(app, [&app] {
        if (app.has_window(kPrivacyMaskLabel)) app.close_window(kPrivacyMaskLabel);
    });
}

}  // namespace ovra::commands
