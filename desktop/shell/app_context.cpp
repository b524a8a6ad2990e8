/*
 * Copies the fixed configuration into an AppContext that owns its data.
 * build_context_on_large_stack does this on a helper thread and joins it, so the job both threads
 * use needs no lock.
 */
#include "shell/app_context.hpp"

#include "assets/app_config.hpp"
#include "engine/panic.hpp"

#include <cstring>
#include <exception>
#include <pthread.h>

namespace ovra::shell {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<AppContext> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "ovra-context");
    install_signal_stack();
    try {
        // An exception leaving a thread's start function would end the process. It is caught and
        // reported here, and result stays empty, which the caller sees as nullopt.
        job->result = generated_context();
    } catch (...) {
        report_task_panic(std::current_exception());
    }
    return nullptr;
}

}  // namespace

AppContext generated_context() {
    namespace cfg = app_config;
    static_assert(cfg::icon_size == kIconSize);
    AppContext ctx;
    ctx.product_name = std::string(cfg::product_name);
    ctx.version = std::string(cfg::version);
    ctx.identifier = std::string(cfg::identifier);
    const auto& w = cfg::main_window;
    // The values are matched by position, and the first three are all strings, so a swapped order
    // would still compile.
    ctx.main_window = {std::string(w.label), std::string(w.page), std::string(w.title), w.width, w.height,
                       w.dev_tools};
    const auto icon = cfg::default_window_icon();
    ctx.window_icon = std::vector<std::uint8_t>(icon.begin(), icon.end());
    return ctx;
}

std::optional<AppContext> build_context_on_large_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code instead of setting errno. On failure thread is unset
    // and must not reach the join.
    if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // job lives on this stack frame, so the join must come before the return.
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace ovra::shell
