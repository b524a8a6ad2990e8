// Runtime: the engine's multi-threaded scheduler and its pool for blocking work.
// - spawn(task): starts a coroutine and drops its handle; an exception escaping it goes through the
//   panic hook and ends that task only.
// - spawn_in_order(task): as spawn(), for tasks that must begin in the order they were spawned: each
//   runs until it first waits before the next one begins (their later steps take turns too).
// - run_blocking(fn): runs fn on the blocking pool and resumes the caller on its own executor.
// Timers and sockets may be created on executor(). Every thread of the runtime has its own alternate
// signal stack, so a stack overflow there still reaches the panic hook.
#pragma once

#include "engine/panic.hpp"
#include "engine/wait_list.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace ovra {

class Runtime {
public:
    // 0 workers: one per core (at least 2). The blocking pool gets `blocking_threads` threads.
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 16);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::any_io_executor executor() { return engine_.get_executor(); }
    asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    template <class T>
    void spawn(Task<T> task) {
        asio::co_spawn(engine_, guarded(std::move(task)), asio::detached);
    }

    template <class T>
    void spawn_in_order(Task<T> task) {
        asio::co_spawn(in_order_, guarded(std::move(task)), asio::detached);
    }

    // (The work lambda is a named local: GCC 12 destroys a lambda with owning captures twice when it
    // is a temporary inside a co_await expression.)
    template <class F>
    auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto work = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
        co_return co_await asio::co_spawn(blocking_, std::move(work), asio::use_awaitable);
    }

    // Fire-and-forget blocking work (capture loop, lock-screen typing).
    template <class F>
    void spawn_blocking(F fn) {
        asio::post(blocking_, [fn = std::move(fn)]() mutable {
            try {
                fn();
            } catch (...) {
                report_task_panic(std::current_exception());
            }
        });
    }

    // Stops accepting work and joins every thread (pending tasks are abandoned). Waits for work that is
    // running on the blocking pool, however long it takes.
    void shutdown();

    // Stops accepting work and waits at most `bound` for the threads to end; true when they all did.
    // Threads still inside a blocking call are left to finish it (they run nothing more afterwards);
    // shutdown() or the destructor still waits for them.
    bool shutdown_within(std::chrono::milliseconds bound);

private:
    // The panic is reported inside the task itself: a completion handler would only run after a
    // further post, which a shutdown right after the task ended could drop unreported.
    template <class T>
    static Task<void> guarded(Task<T> task) {
        try {
            co_await std::move(task);
        } catch (...) {
            report_task_panic(std::current_exception());
        }
    }

    void start_threads(asio::thread_pool& pool, unsigned count, const char* name);

    // Both pools run on threads of our own (attached), so that each gets its signal stack and a
    // shutdown can stop waiting for them.
    asio::thread_pool engine_{0};
    asio::thread_pool blocking_{0};
    asio::strand<asio::thread_pool::executor_type> in_order_{asio::make_strand(engine_.get_executor())};
    std::mutex m_;
    std::condition_variable ended_;
    unsigned running_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace ovra
