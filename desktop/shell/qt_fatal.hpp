// Qt's fatal errors (a platform plugin that cannot start, a display that cannot be reached) end the
// program through the panic path: Qt's message on standard error, then the panic log and its
// standard-error text, and status 101. Other Qt messages go where they went before.
#pragma once

namespace ovra::shell {

// Call once, right after the panic hook is installed and before any Qt object exists.
void route_qt_fatal_errors_to_panic();

}  // namespace ovra::shell
