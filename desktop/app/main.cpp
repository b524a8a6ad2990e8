// ovra_desktop: sets the allocator up for a long-running host, installs the panic hook (Qt's fatal
// errors go through it too), then runs the shell; a panic that leaves the main thread ends the
// program with status 101.
#include "engine/allocator.hpp"
#include "engine/panic.hpp"
#include "shell/qt_fatal.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    ovra::configure_allocator();
    ovra::install_panic_hook();
    ovra::shell::route_qt_fatal_errors_to_panic();
    return ovra::run_guarded([&] { return ovra::shell::run(argc, argv); });
}
