// ovra_desktop: installs the panic hook first, then runs the shell; a panic that leaves the main thread
// ends the program with status 101.
#include "engine/panic.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    ovra::install_panic_hook();
    return ovra::run_guarded([&] { return ovra::shell::run(argc, argv); });
}
