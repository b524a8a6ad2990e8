// Channel<T>: a multi-producer, single-consumer queue with an optional capacity.
// - Senders are copyable handles; the queue ends for the receiver only when every sender is gone
//   (or close() was called) AND the receiver has drained what was sent: nothing queued is ever lost.
// - try_send never waits (Full / Closed); send() waits for room; blocking_send() is for blocking threads.
// - recv() yields the next item, or std::nullopt once the queue has ended. A cancelled recv() consumes
//   nothing only while it is still waiting: an item it has already taken when the cancellation comes
//   is lost with its result. So never race recv() against a timer; bound the wait with recv_for(),
//   which takes an item that arrives as its limit passes.
// - ready() waits until an item is queued or the queue has ended and consumes nothing, so it may be
//   raced against anything.
#pragma once

#include "engine/race.hpp"
#include "engine/wait_list.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <optional>

namespace ovra {

enum class SendError { Full, Closed };
struct TimedOut {};

template <class T>
class Channel {
    struct Shared {
        explicit Shared(std::size_t cap) : capacity(cap) {}
        std::mutex m;
        std::condition_variable room_cv;  // for blocking senders
        WaitList readers{m};
        WaitList writers{m};
        std::deque<T> items;
        std::size_t capacity;
        std::size_t senders = 0;
        bool receiver_alive = true;
        bool closed = false;  // closed by the receiver or explicitly
        bool ended() const { return closed || senders == 0; }
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
        Sender(const Sender& o) : s_(o.s_) { attach(); }
        Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() { reset(); }

        explicit operator bool() const noexcept { return s_ != nullptr; }

        void reset() {
            if (!s_) return;
            {
                WaitList::WakeUps wake;
                std::lock_guard lock(s_->m);
                if (--s_->senders == 0) s_->readers.notify_all(wake);
            }
            s_.reset();
        }

        std::expected<void, SendError> try_send(T item) const {
            if (!s_) return std::unexpected(SendError::Closed);
            WaitList::WakeUps wake;
            std::lock_guard lock(s_->m);
            if (s_->closed || !s_->receiver_alive) return std::unexpected(SendError::Closed);
            if (s_->items.size() >= s_->capacity) return std::unexpected(SendError::Full);
            s_->items.push_back(std::move(item));
            s_->readers.notify_all(wake);
            return {};
        }

        // Waits for room. Fails only when the receiver is gone or the channel was closed.
        Task<std::expected<void, SendError>> send(T item) const {
            if (!s_) co_return std::unexpected(SendError::Closed);
            for (;;) {
                WaitList::WakeUps wake;
                std::unique_lock lock(s_->m);
                if (s_->closed || !s_->receiver_alive) co_return std::unexpected(SendError::Closed);
                if (s_->items.size() < s_->capacity) {
                    s_->items.push_back(std::move(item));
                    s_->readers.notify_all(wake);
                    co_return std::expected<void, SendError>{};
                }
                if (!co_await s_->writers.wait(lock)) co_return std::unexpected(SendError::Closed);
            }
        }

        // For blocking threads only (never from a coroutine).
        std::expected<void, SendError> blocking_send(T item) const {
            if (!s_) return std::unexpected(SendError::Closed);
            WaitList::WakeUps wake;
            std::unique_lock lock(s_->m);
            s_->room_cv.wait(lock, [&] {
                return s_->closed || !s_->receiver_alive || s_->items.size() < s_->capacity;
            });
            if (s_->closed || !s_->receiver_alive) return std::unexpected(SendError::Closed);
            s_->items.push_back(std::move(item));
            s_->readers.notify_all(wake);
            return {};
        }

        bool is_closed() const {
            if (!s_) return true;
            std::lock_guard lock(s_->m);
            return s_->closed || !s_->receiver_alive;
        }

        // Ends the channel for the receiver (after it drains) and refuses further sends.
        void close() const {
            if (!s_) return;
            WaitList::WakeUps wake;
            std::lock_guard lock(s_->m);
            s_->closed = true;
            s_->readers.notify_all(wake);
            s_->writers.notify_all(wake);
            s_->room_cv.notify_all();
        }

        bool same_channel(const Sender& o) const noexcept { return s_ == o.s_; }

    private:
        void attach() {
            if (!s_) return;
            std::lock_guard lock(s_->m);
            ++s_->senders;
        }
        std::shared_ptr<Shared> s_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                detach();
                s_ = std::move(o.s_);
            }
            return *this;
        }
        ~Receiver() { detach(); }

        explicit operator bool() const noexcept { return s_ != nullptr; }

        // Next item, or nullopt when the channel has ended and is drained (or the wait was cancelled).
        Task<std::optional<T>> recv() {
            for (;;) {
                WaitList::WakeUps wake;
                std::unique_lock lock(s_->m);
                if (auto item = pop_locked(wake)) co_return item;
                if (s_->ended()) co_return std::nullopt;
                if (!co_await s_->readers.wait(lock)) co_return std::nullopt;
            }
        }

        // Waits until an item is queued or the channel has ended; consumes nothing. Cancellable.
        Task<void> ready() {
            std::unique_lock lock(s_->m);
            if (!s_->items.empty() || s_->ended()) co_return;
            (void)co_await s_->readers.wait(lock);
        }

        // The next item; nullopt once the channel has ended and is drained; TimedOut when nothing came
        // within `limit`. An item queued by the time the limit passes is returned, never lost.
        template <class Rep, class Period>
        Task<std::expected<std::optional<T>, TimedOut>> recv_for(std::chrono::duration<Rep, Period> limit) {
            asio::steady_timer timer(co_await asio::this_coro::executor, limit);
            for (;;) {
                if (auto item = try_recv()) co_return std::move(item);
                if (finished()) co_return std::optional<T>{};
                if (timer.expiry() <= asio::steady_timer::clock_type::now()) co_return std::unexpected(TimedOut{});
                boost::system::error_code ignored;
                co_await race(ready(), timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored)));
            }
        }

        std::optional<T> try_recv() {
            WaitList::WakeUps wake;
            std::lock_guard lock(s_->m);
            return pop_locked(wake);
        }

        // True once every sender is gone (or the channel was closed) and nothing is left to read.
        bool finished() const {
            std::lock_guard lock(s_->m);
            return s_->ended() && s_->items.empty();
        }

        void close() {
            WaitList::WakeUps wake;
            std::lock_guard lock(s_->m);
            s_->closed = true;
            s_->writers.notify_all(wake);
            s_->room_cv.notify_all();
        }

    private:
        std::optional<T> pop_locked(WaitList::WakeUps& wake) {
            if (s_->items.empty()) return std::nullopt;
            T item = std::move(s_->items.front());
            s_->items.pop_front();
            s_->writers.notify_all(wake);
            s_->room_cv.notify_one();
            return item;
        }
        void detach() {
            if (!s_) return;
            {
                WaitList::WakeUps wake;
                std::deque<T> dropped;  // destroyed after the lock is released
                std::lock_guard lock(s_->m);
                s_->receiver_alive = false;
                dropped.swap(s_->items);
                s_->writers.notify_all(wake);
                s_->room_cv.notify_all();
            }
            s_.reset();
        }
        std::shared_ptr<Shared> s_;
    };

    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    // A new channel; capacity `unbounded` never reports Full.
    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto shared = std::make_shared<Shared>(capacity);
        return {Sender(shared), Receiver(shared)};
    }
};

}  // namespace ovra
