/*
 * Runs two pools on named threads of its own and ends those threads again. Under m_, running_
 * counts the threads not yet finished, which lets shutdown_within() give up after its bound where
 * shutdown() joins however long it takes.
 */
#include "engine/runtime.hpp"

#include <algorithm>
#include <pthread.h>

namespace ovra {

namespace {
unsigned worker_count(unsigned asked) {
    if (asked) return asked;
    return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads) {
    start_threads(engine_, worker_count(workers), "ovra-engine");
    start_threads(blocking_, std::max(1u, blocking_threads), "ovra-blocking");
}

Runtime::~Runtime() { shutdown(); }

void Runtime::start_threads(asio::thread_pool& pool, unsigned count, const char* name) {
    for (unsigned i = 0; i < count; ++i) {
        {
            // Counted before the thread starts, so shutdown_within() cannot see zero while a new
            // thread has yet to run.
            std::lock_guard lock(m_);
            ++running_;
        }
        threads_.emplace_back([this, &pool, name] {
            pthread_setname_np(pthread_self(), name);
            install_signal_stack();
            pool.attach();  // runs handlers until the pool stops
            std::lock_guard lock(m_);
            --running_;
            ended_.notify_all();
        });
    }
}

bool Runtime::shutdown_within(std::chrono::milliseconds bound) {
    engine_.stop();
    blocking_.stop();
    std::unique_lock lock(m_);
    // After a timeout nothing has been joined, so a later shutdown() still finds these threads
    // joinable.
    if (!ended_.wait_for(lock, bound, [this] { return running_ == 0; })) return false;
    lock.unlock();
    shutdown();
    return true;
}

void Runtime::shutdown() {
    engine_.stop();
    blocking_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

}  // namespace ovra
