// Xlib reports protocol errors through one handler for the whole process, and its default handler
// ends the process. install_x11_error_trap() (once, before the first display is opened; it also makes
// Xlib thread-safe) installs a handler that only records the first error code per display;
// take_x11_error() returns and clears it (0 for none). Used by every X11 back-end of this process.
#pragma once

#include <X11/Xlib.h>

namespace ovra::platform {

void install_x11_error_trap();
int take_x11_error(Display* display);

}  // namespace ovra::platform
