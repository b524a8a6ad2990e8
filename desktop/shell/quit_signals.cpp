/*
 * Carries a signal from its handler into the Qt event loop by the self-pipe method. The handler
 * writes one byte to a non-blocking pipe; a socket notifier on the read end drains it and runs the
 * callback. The pipe has to exist first, or the second function installs nothing.
 */
#include "shell/quit_signals.hpp"

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ovra::shell {

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// The self-pipe: written by the handler (async-signal-safe), read on the GUI thread.
int g_pipe[2] = {-1, -1};

void on_quit_signal(int sig) {
    // The handler may interrupt code between a failed call and its errno check, so write() must
    // not leave its own errno behind.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);  // a full pipe already holds a quit
    errno = saved;
}

}  // namespace

void catch_quit_signals() {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (int sig : kQuitSignals) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

void quit_on_signals(QObject* context, std::function<void()> quit) {
    if (g_pipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [quit = std::move(quit)] {
        unsigned char drained[64];
        // Leftover bytes would fire the notifier again, so the pipe is emptied; signals that piled
        // up give one call.
        while (::read(g_pipe[0], drained, sizeof drained) > 0) {
        }
        quit();
    });
}

}  // namespace ovra::shell
