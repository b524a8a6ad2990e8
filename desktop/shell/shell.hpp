// run(): the desktop program after its panic hook is installed. Makes the engine state, builds the
// configuration on its 8 MiB thread, registers the app scheme, then runs the GUI loop on the calling
// (main) thread until the tray item "quit" or a quit signal (SIGTERM, SIGINT, SIGHUP) ends it with
// status 0. Returns only when start-up fails; after the GUI loop it ends the process itself with the
// loop's status, waiting at most a short while for engine work still running.
#pragma once

namespace ovra::shell {

int run(int argc, char** argv);

}  // namespace ovra::shell
