// WaitList: parks coroutines until their owner's state changes. The owner guards its state with a
// std::mutex; a coroutine checks the state under that mutex and, when it must wait, parks itself with
// wait(lock), which releases the lock once the waiter is registered (no lost wake-ups). notify_all()
// is called with the same mutex held and hands the waiters to a WakeUps object declared before that
// lock, which resumes them once the lock is released (resuming, or destroying a waiter whose executor
// has stopped, may take the owner's mutex again). A parked wait can be cancelled (awaitable operators, timeouts):
// it then completes with asio::error::operation_aborted.
// A waiter still parked when its execution context shuts down (a runtime abandoning its tasks) is
// destroyed with that context, as the context's own pending operations are: a task parked on state it
// owns itself (a receiver waiting on a channel whose only sender it holds) is freed, not kept forever.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace ovra {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;

class WaitList {
public:
    explicit WaitList(std::mutex& owner) : owner_(owner) {}
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList();

    // `lock` holds the owner's mutex; it is unlocked when the coroutine is parked and stays unlocked.
    // Returns false when the wait was cancelled.
    Task<bool> wait(std::unique_lock<std::mutex>& lock) {
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [this, &lock](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                park(std::move(handler), std::move(ex), lock);
            }, token);
        co_return !ec;
    }

    class WakeUps;

    // Hands every parked waiter to `wake`. Call with the owner's mutex held.
    void notify_all(WakeUps& wake);

    bool empty() const noexcept { return waiters_.empty(); }

private:
    struct Registry;
    class Parked;
    using Handler = asio::any_completion_handler<void(boost::system::error_code)>;
    struct Waiter {
        std::uint64_t id;
        Handler handler;
        asio::any_io_executor ex;
    };

    void park(Handler handler, asio::any_io_executor ex, std::unique_lock<std::mutex>& lock);

    void cancel(std::uint64_t id) {
        std::unique_lock lock(owner_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->id == id) {
                auto waiter = std::move(*it);
                waiters_.erase(it);
                lock.unlock();
                complete(std::move(waiter), asio::error::operation_aborted);
                return;
            }
        }
    }

    // Resumes the waiter on its own executor, never inline (the owner's mutex may be held here).
    static void complete(Waiter w, boost::system::error_code ec) {
        asio::post(w.ex, [h = std::move(w.handler), ec]() mutable {
            auto slot = asio::get_associated_cancellation_slot(h);
            if (slot.is_connected()) slot.clear();
            std::move(h)(ec);
        });
    }

    // Drops the waiter without resuming it (its executor is gone).
    static void discard(Waiter w) {
        auto slot = asio::get_associated_cancellation_slot(w.handler);
        if (slot.is_connected()) slot.clear();
    }

    std::mutex& owner_;
    // A list: erasing from it moves no other waiter (Boost 1.81's any_completion_handler cannot be
    // move-assigned: its assignment wraps the handler in itself without end).
    std::list<Waiter> waiters_;
    std::vector<std::shared_ptr<Registry>> contexts_;  // of the contexts this list has parked waiters of
    std::uint64_t next_id_ = 0;
};

// The wait lists that have parked a waiter of one execution context. The lists hold it too, so a list
// that outlives its context's service still finds it when it goes.
struct WaitList::Registry {
    std::mutex m;
    std::vector<WaitList*> lists;
};

// One per execution context. Its shutdown (the context's) takes the context's waiters out of every
// registered list and destroys them. Parking takes a list's owner mutex, then the registry's; the
// shutdown takes them the other way round, which is safe because it runs once no thread runs the
// context's work, so nothing parks into this registry any more (a list going away takes only the
// registry's mutex).
class WaitList::Parked : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit Parked(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
    const std::shared_ptr<Registry>& registry() const { return registry_; }

private:
    void shutdown() override {
        std::vector<Waiter> dropped;
        {
            std::lock_guard lock(registry_->m);
            for (WaitList* list : registry_->lists) {
                std::lock_guard owner(list->owner_);
                auto& waiters = list->waiters_;
                for (auto it = waiters.begin(); it != waiters.end();) {
                    if (&asio::query(it->ex, asio::execution::context) == &context()) {
                        dropped.push_back(std::move(*it));
                        it = waiters.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            registry_->lists.clear();
        }
        // Destroying a task may take owner mutexes and registries' (through its own wait lists).
        for (auto& w : dropped) discard(std::move(w));
    }

    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

inline void WaitList::park(Handler handler, asio::any_io_executor ex, std::unique_lock<std::mutex>& lock) {
    const auto id = next_id_++;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.assign([this, id](asio::cancellation_type) { cancel(id); });
    }
    const auto& registry = asio::use_service<Parked>(asio::query(ex, asio::execution::context)).registry();
    if (std::find(contexts_.begin(), contexts_.end(), registry) == contexts_.end()) {
        contexts_.push_back(registry);
        std::lock_guard registered(registry->m);
        registry->lists.push_back(this);
    }
    waiters_.push_back({id, std::move(handler), std::move(ex)});
    // Nothing of the caller's may be touched once the mutex is free: the waiter can be woken on another
    // thread at once and its frame, which holds `lock`, freed (unique_lock::unlock writes to it after
    // unlocking).
    lock.release()->unlock();
}

inline WaitList::~WaitList() {
    for (auto& registry : contexts_) {
        std::lock_guard lock(registry->m);
        std::erase(registry->lists, this);
    }
    for (auto& w : waiters_) complete(std::move(w), {});
}

// Declare before taking the owner's lock, so that it is destroyed after the lock is released:
//     WaitList::WakeUps wake;
//     std::lock_guard lock(m);
//     ... waiters.notify_all(wake);
class WaitList::WakeUps {
public:
    WakeUps() = default;
    WakeUps(const WakeUps&) = delete;
    WakeUps& operator=(const WakeUps&) = delete;
    ~WakeUps() {
        for (auto& w : waiters_) WaitList::complete(std::move(w), {});
    }

private:
    friend class WaitList;
    std::vector<WaitList::Waiter> waiters_;
};

inline void WaitList::notify_all(WakeUps& wake) {
    for (auto& w : waiters_) wake.waiters_.push_back(std::move(w));
    waiters_.clear();
}

}  // namespace ovra
