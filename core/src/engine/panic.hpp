// Panics: an unrecoverable fault of the program. panic() raises one (an exception carrying where it
// was raised and the stack at that point). The panic hook writes "Panic occurred: <where>\nBacktrace:\n
// <frames>" to standard error and over ~/Desktop/ovra-panic.log (no final line feed, only when HOME is
// set, the folder is not created). A panic that escapes an engine task ends that task only; one that
// leaves the main thread, an uncaught exception, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) or panic_exit() ends the process with status 101. Fatal signals are handled on an alternate
// stack, so a stack overflow still reaches the hook on every thread that has one (the main thread
// gets one from install_panic_hook(), the engine runtime's threads their own; other threads call
// install_signal_stack()).
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace ovra {

inline constexpr int kPanicExitStatus = 101;

struct PanicLocation {
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
};

class Panic : public std::runtime_error {
public:
    Panic(std::string message, PanicLocation where, std::string backtrace)
        : std::runtime_error(std::move(message)), where_(std::move(where)), backtrace_(std::move(backtrace)) {}
    const PanicLocation& where() const noexcept { return where_; }
    const std::string& backtrace() const noexcept { return backtrace_; }

private:
    PanicLocation where_;
    std::string backtrace_;
};

[[noreturn]] void panic(std::string message, std::source_location loc = std::source_location::current());

// The text the hook writes: "Panic occurred: <description>\nBacktrace:\n<backtrace>".
std::string panic_text(const PanicLocation& where, const std::string& backtrace);

// Writes the panic text to the Desktop log file and standard error. Returns normally.
void panic_hook(const PanicLocation& where, const std::string& backtrace);

// Reports an exception that ended an engine task or a thread: through the hook, never rethrown.
void report_task_panic(std::exception_ptr e, std::source_location loc = std::source_location::current());

// Installs the process-wide hooks: uncaught exceptions (std::terminate) and fatal signals go through
// the panic hook and end the process with status 101. Gives the calling thread its alternate stack.
void install_panic_hook();

// Gives the calling thread an alternate stack for the fatal-signal handler (released when the thread
// ends). Idempotent.
void install_signal_stack();

// Reports a panic raised at `loc` through the hook, with the current stack, and ends the process with
// kPanicExitStatus at once: for fatal errors reported by a library, where nothing can unwind.
[[noreturn]] void panic_exit(std::source_location loc = std::source_location::current());

// Runs `body` as the main thread's work: a panic or exception leaving it goes through the hook and
// the result is kPanicExitStatus.
template <class F>
int run_guarded(F&& body, std::source_location loc = std::source_location::current()) {
    try {
        return body();
    } catch (...) {
        report_task_panic(std::current_exception(), loc);
        return kPanicExitStatus;
    }
}

}  // namespace ovra
