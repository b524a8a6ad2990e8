// EventQueue<E>: hands events posted from any thread (the WebRTC stack's own threads included) to one
// consumer coroutine on the engine runtime, one at a time and in order: the consumer's task for an
// event runs to completion before the next event is handed over.
// - post() never waits; events posted before start() wait for it; after close() further posts are
//   dropped, what was queued is still delivered, and then `finish` runs once on the runtime.
// - A consumer that throws is reported as a panic; the queue goes on with the next event.
#pragma once

#include "engine/channel.hpp"
#include "engine/panic.hpp"
#include "engine/runtime.hpp"

#include <functional>
#include <mutex>

namespace ovra {

template <class E>
class EventQueue {
public:
    using Consumer = std::function<Task<void>(E)>;

    EventQueue() {
        auto [tx, rx] = Channel<E>::make(Channel<E>::unbounded);
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }

    // Starts delivery (once).
    void start(Runtime& runtime, Consumer consume, std::function<void()> finish = {}) {
        std::lock_guard lock(m_);
        if (!rx_) return;
        runtime.spawn(drain(std::move(rx_), std::move(consume), std::move(finish)));
    }

    // False when the queue was closed.
    bool post(E event) { return tx_.try_send(std::move(event)).has_value(); }

    void close() { tx_.close(); }

private:
    static Task<void> drain(typename Channel<E>::Receiver rx, Consumer consume, std::function<void()> finish) {
        while (auto event = co_await rx.recv()) {
            try {
                co_await consume(std::move(*event));
            } catch (...) {
                report_task_panic(std::current_exception());
            }
        }
        if (finish) finish();
    }

    std::mutex m_;
    typename Channel<E>::Sender tx_;
    typename Channel<E>::Receiver rx_;
};

}  // namespace ovra
