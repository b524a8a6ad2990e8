#include "shell/shell.hpp"

#include "clipboard/qt_clipboard_port.hpp"
#include "commands/host_facilities.hpp"
#include "engine/engine_state.hpp"
#include "engine/panic.hpp"
#include "engine/runtime.hpp"
#include "file_dialog/qt_file_dialog.hpp"
#include "shell/app_context.hpp"
#include "shell/app_scheme.hpp"
#include "shell/page_renderer.hpp"
#include "shell/qt_app.hpp"
#include "shell/quit_signals.hpp"
#include "webrtc/webrtc_api.hpp"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ovra::shell {

namespace {
// How long a quit waits for engine work that is still running.
constexpr std::chrono::milliseconds kQuitWaitLimit{2000};
}  // namespace

int run(int argc, char** argv) {
    catch_quit_signals();
    auto state = new_engine_state();
    auto context = build_context_on_large_stack();
    if (!context) {
        std::fputs("the generated application context panicked during its creation\n", stderr);
        return kPanicExitStatus;
    }

    register_app_scheme();
    QApplication::setApplicationName(QStringLiteral("ovra_desktop"));
    QApplication::setOrganizationName(QStringLiteral("ovra"));
    std::optional<QApplication> qt(std::in_place, argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    choose_page_renderer();

    Runtime runtime;
    QtApp app(std::move(*context), state, runtime);
    commands::install_clipboard_port(std::make_shared<QtClipboardPort>(app));
    commands::install_file_dialog(std::make_shared<QtFileDialog>(app));
    app.start();
    // The first call then finds the WebRTC stack loaded.
    preload_webrtc_stack(runtime);
    quit_on_signals(&*qt, [&app] { app.quit(); });
    const int status = QApplication::exec();

    // Engine tasks hold the App handle: stop them before it goes. Work stuck in a blocking call (a bus
    // or keyring that never answers) does not hold up the quit: it is left to finish on its own, and
    // the App takes no more work from it.
    runtime.shutdown_within(kQuitWaitLimit);
    // The windows and the web profile go: the profile writes the page's pending local storage (the
    // device ID among it) to disk. Ending the process before that would lose whatever the page stored
    // in its last seconds. Then the web engine goes down with the application object.
    app.close();
    commands::install_clipboard_port(nullptr);
    commands::install_file_dialog(nullptr);
    qt.reset();
    // Quitting ends the process here. Engine tasks still parked (signaling, sessions) are abandoned
    // rather than unwound: their frames may refer to the application that has just gone away.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace ovra::shell
