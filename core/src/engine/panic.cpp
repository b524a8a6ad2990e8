#include "engine/panic.hpp"
#include "engine/debug_log.hpp"

#include <boost/stacktrace.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ovra {

namespace {

// A fatal signal may come from a stack overflow: its trace keeps the innermost frames only.
constexpr std::size_t kSignalTraceFrames = 128;
constexpr std::size_t kSignalStackSize = 1024 * 1024;  // symbolising frames takes room

std::string capture_backtrace(std::size_t skip, std::size_t max_frames = static_cast<std::size_t>(-1)) {
    std::ostringstream out;
    const boost::stacktrace::stacktrace trace(skip + 1, max_frames);
    std::size_t i = 0;
    for (const auto& frame : trace) {
        out << (i ? "\n" : "") << "  " << i << ": " << frame.name();
        const auto file = frame.source_file();
        if (!file.empty()) out << "\n             at " << file << ":" << frame.source_line();
        ++i;
    }
    return out.str();
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

PanicLocation location_of(const std::source_location& loc) {
    return {loc.file_name(), static_cast<unsigned>(loc.line()), static_cast<unsigned>(loc.column())};
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// The thread (kernel id) that is reporting a fatal signal, or 0.
std::atomic<long> g_reporting_thread{0};

// How long a fatal-signal report may take: one that cannot finish (a lock held by the broken thread)
// still ends the process.
constexpr unsigned kReportSeconds = 10;

void report_took_too_long(int) { std::_Exit(kPanicExitStatus); }

void fatal_signal(int sig) {
    // Best effort: the process is already broken; write what we can and leave with the panic status.
    const long self = ::syscall(SYS_gettid);
    long idle = 0;
    if (!g_reporting_thread.compare_exchange_strong(idle, self)) {
        // A fault inside the report itself ends the process at once; a second thread waits for the
        // first to finish its report and end the process.
        if (idle == self) std::_Exit(kPanicExitStatus);
        for (;;) ::pause();
    }
    std::signal(SIGALRM, report_took_too_long);
    ::alarm(kReportSeconds);
    PanicLocation where{"<signal " + std::to_string(sig) + ">", 0, 0};
    panic_hook(where, capture_backtrace(1, kSignalTraceFrames));
    std::_Exit(kPanicExitStatus);
}

// The alternate stack of one thread, with a guard page below it.
class SignalStack {
public:
    SignalStack() {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mem = ::mmap(nullptr, kSignalStackSize + page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mem == MAP_FAILED) return;
        ::mprotect(mem, page, PROT_NONE);
        stack_t ss{};
        ss.ss_sp = static_cast<char*>(mem) + page;
        ss.ss_size = kSignalStackSize;
        if (::sigaltstack(&ss, nullptr) != 0) {
            ::munmap(mem, kSignalStackSize + page);
            return;
        }
        mem_ = mem;
        size_ = kSignalStackSize + page;
    }
    ~SignalStack() {
        if (!mem_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mem_, size_);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* mem_ = nullptr;
    std::size_t size_ = 0;
};

[[noreturn]] void on_terminate() {
    if (auto e = std::current_exception()) {
        report_task_panic(e);
    } else {
        panic_hook({"<terminate>", 0, 0}, capture_backtrace(1));
    }
    std::_Exit(kPanicExitStatus);
}

}  // namespace

void panic(std::string message, std::source_location loc) {
    throw Panic(std::move(message), location_of(loc), capture_backtrace(1));
}

std::string panic_text(const PanicLocation& where, const std::string& backtrace) {
    std::string text = "Panic occurred: PanicInfo { location: Location { file: " + quote(where.file) +
                       ", line: " + std::to_string(where.line) + ", col: " + std::to_string(where.column) +
                       " } }";
    text += "\nBacktrace:\n";
    text += backtrace;
    return text;
}

void panic_hook(const PanicLocation& where, const std::string& backtrace) {
    const std::string text = panic_text(where, backtrace);
    if (const auto home = env_folder("HOME")) {
        const std::string path = *home + "/Desktop/ovra-panic.log";
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
        if (file) std::fwrite(text.data(), 1, text.size(), file.get());
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void report_task_panic(std::exception_ptr e, std::source_location loc) {
    try {
        std::rethrow_exception(e);
    } catch (const Panic& p) {
        panic_hook(p.where(), p.backtrace());
    } catch (...) {
        panic_hook(location_of(loc), capture_backtrace(1));
    }
}

void install_signal_stack() { thread_local SignalStack stack; }

void install_panic_hook() {
    std::set_terminate(on_terminate);
    install_signal_stack();
    struct sigaction action{};
    action.sa_handler = fatal_signal;
    sigemptyset(&action.sa_mask);
    // On the alternate stack; not deferred, so that a fault inside the report is seen (and ends it).
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

void panic_exit(std::source_location loc) {
    panic_hook(location_of(loc), capture_backtrace(1));
    std::_Exit(kPanicExitStatus);
}

}  // namespace ovra
