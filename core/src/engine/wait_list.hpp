// WaitList: parks coroutines until their owner's state changes. The owner guards its state with a
// std::mutex; a coroutine checks the state under that mutex and, when it must wait, parks itself with
// wait(lock), which releases the lock once the waiter is registered (no lost wake-ups). notify_all()
// is called with the same mutex held and hands the waiters to a WakeUps object declared before that
// lock, which resumes them once the lock is released (resuming, or destroying a waiter whose executor
// has stopped, may take the owner's mutex again). A parked wait can be cancelled (awaitable operators, timeouts):
// it then completes with asio::error::operation_aborted.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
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
    ~WaitList() {
        for (auto& w : waiters_) complete(std::move(w), {});
    }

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
    using Handler = asio::any_completion_handler<void(boost::system::error_code)>;
    struct Waiter {
        std::uint64_t id;
        Handler handler;
        asio::any_io_executor ex;
    };

    void park(Handler handler, asio::any_io_executor ex, std::unique_lock<std::mutex>& lock) {
        const auto id = next_id_++;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([this, id](asio::cancellation_type) { cancel(id); });
        }
        waiters_.push_back({id, std::move(handler), std::move(ex)});
        lock.unlock();
    }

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

    std::mutex& owner_;
    std::vector<Waiter> waiters_;
    std::uint64_t next_id_ = 0;
};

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
