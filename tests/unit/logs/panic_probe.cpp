// A tiny program for the panic log tests: installs the panic hook and panics as asked.
//   panic_probe main               a panic leaves main
//   panic_probe task-main          a panic ends an engine task, the program goes on, then main panics
//   panic_probe overflow-main      the main thread overflows its stack
//   panic_probe overflow-engine    an engine task overflows its thread's stack
//   panic_probe overflow-blocking  work on the blocking pool overflows its thread's stack
//   panic_probe abort              the program aborts
#include "engine/panic.hpp"
#include "engine/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

namespace {

volatile unsigned g_depth_limit = 0xffffffffu;  // never reached: keeps the recursion unbounded to the compiler

// Recursion that no optimisation turns into a loop: every frame keeps a buffer alive across the call.
[[gnu::noinline]] unsigned overflow(unsigned depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == g_depth_limit) return frame[0];
    return overflow(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    ovra::install_panic_hook();
    const std::string_view mode = argc > 1 ? argv[1] : "main";
    return ovra::run_guarded([&] {
        if (mode == "overflow-main") return static_cast<int>(overflow(0));
        if (mode == "abort") std::abort();
        if (mode == "overflow-engine" || mode == "overflow-blocking") {
            ovra::Runtime rt(1, 1);
            if (mode == "overflow-engine") {
                rt.spawn([]() -> ovra::Task<void> {
                    overflow(0);
                    co_return;
                }());
            } else {
                rt.spawn_blocking([] { overflow(0); });
            }
            std::this_thread::sleep_for(std::chrono::minutes(1));  // the process ends from the hook
            return 0;
        }
        if (mode == "task-main") {
            ovra::Runtime rt(1, 1);
            std::promise<void> ran;
            // `ran` goes in as a parameter: the lambda is gone once spawn returns, so the coroutine
            // must not reach it through a capture.
            rt.spawn([](std::promise<void>& done) -> ovra::Task<void> {
                struct Signal {
                    std::promise<void>& p;
                    ~Signal() { p.set_value(); }
                } signal{done};
                ovra::panic("first SECRET123");
                co_return;
            }(ran));
            ran.get_future().wait();
            rt.shutdown();
            std::fputs("still running\n", stdout);
            std::fflush(stdout);
        }
        ovra::panic("second SECRET123");
        return 0;
    });
}
