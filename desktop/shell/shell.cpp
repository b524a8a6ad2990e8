#include "shell/shell.hpp"

#include "clipboard/qt_clipboard_port.hpp"
#include "commands/host_facilities.hpp"
#include "engine/engine_state.hpp"
#include "engine/panic.hpp"
#include "engine/runtime.hpp"
#include "shell/app_context.hpp"
#include "shell/app_scheme.hpp"
#include "shell/qt_app.hpp"
#include "shell/quit_signals.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ovra::shell {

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

    Runtime runtime;
    int status = 0;
    {
        QtApp app(std::move(*context), state, runtime);
        commands::install_clipboard_port(std::make_shared<QtClipboardPort>(app));
        app.start();
        quit_on_signals(&*qt, [&app] { app.quit(); });
        status = QApplication::exec();
        // Engine tasks hold the App handle: stop them before it goes.
        runtime.shutdown();
        commands::install_clipboard_port(nullptr);
    }
    // The web engine goes down with the application object: it writes the page's pending local
    // storage (the device ID among it) to disk and joins its threads. Ending the process before that
    // would lose whatever the page stored in its last seconds.
    qt.reset();
    // Quitting ends the process here. Engine tasks still parked (signaling, sessions) are abandoned
    // rather than unwound: their frames may refer to the application that has just gone away.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace ovra::shell
