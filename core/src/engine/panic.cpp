#include "engine/panic.hpp"
#include "engine/debug_log.hpp"

#include <boost/stacktrace.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace ovra {

namespace {

std::string capture_backtrace(std::size_t skip) {
    std::ostringstream out;
    const boost::stacktrace::stacktrace trace(skip + 1, static_cast<std::size_t>(-1));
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

void fatal_signal(int sig) {
    // Best effort: the process is already broken; write what we can and leave with the panic status.
    PanicLocation where{"<signal " + std::to_string(sig) + ">", 0, 0};
    panic_hook(where, capture_backtrace(1));
    std::_Exit(kPanicExitStatus);
}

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

void install_panic_hook() {
    std::set_terminate(on_terminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, fatal_signal);
}

}  // namespace ovra
