#include "shell/qt_fatal.hpp"

#include "engine/panic.hpp"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace ovra::shell {

namespace {

QtMessageHandler g_previous = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        g_previous(type, context, message);
        return;
    }
    // Qt would abort here; the shell failed, and that is a panic of the program.
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    panic_exit();
}

}  // namespace

void route_qt_fatal_errors_to_panic() {
    if (!g_previous) g_previous = qInstallMessageHandler(on_qt_message);
}

}  // namespace ovra::shell
