// A tiny program for the panic log tests: installs the panic hook and panics as asked.
//   panic_probe main        a panic leaves main
//   panic_probe task-main   a panic ends an engine task, the program goes on, then main panics
#include "engine/panic.hpp"
#include "engine/runtime.hpp"

#include <cstdio>
#include <future>
#include <string_view>

int main(int argc, char** argv) {
    ovra::install_panic_hook();
    const std::string_view mode = argc > 1 ? argv[1] : "main";
    return ovra::run_guarded([&] {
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
