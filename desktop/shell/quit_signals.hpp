// Quit signals: SIGTERM (logout, shutdown, kill), SIGINT and SIGHUP end the program the way the tray's
// quit does: the event loop ends with status 0, so the web profile writes the page's data before the
// process goes. A signal that the parent set to be ignored (nohup, a background job) stays ignored.
// catch_quit_signals() runs first: its handler only writes to a pipe, so a signal that comes before the
// event loop runs is acted on as soon as it does.
#pragma once

#include <functional>

class QObject;

namespace ovra::shell {

// Installs the handlers. Call before any other thread starts.
void catch_quit_signals();

// Calls `quit` on the GUI thread for every caught signal; lives as long as `context`.
void quit_on_signals(QObject* context, std::function<void()> quit);

}  // namespace ovra::shell
