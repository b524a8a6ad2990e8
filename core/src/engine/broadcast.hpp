// Broadcast<T>: a bounded broadcast queue. Every subscriber receives, in publishing order, each value
// published after it subscribed. The queue keeps the `capacity` most recent values; a subscriber that
// falls further behind is told on its next receive how many it lost (Lagged) and then continues from
// the oldest value still held. Publishing never waits; with no subscriber the value is dropped.
// A value is let go as soon as every subscriber it was published to has received it (the last one
// gets it moved) or has gone: the queue holds only what some subscriber has still to read, so a run
// of large values costs memory only for as long as a subscriber is behind.
// The queue ends for subscribers (Closed) when the publishing end is closed.
#pragma once

#include "engine/wait_list.hpp"

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <variant>

namespace ovra {

struct Lagged {
    std::uint64_t missed;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};
using RecvError = std::variant<Lagged, Closed>;

template <class T>
class Broadcast {
    struct Slot {
        std::optional<T> value;
        std::size_t unread = 0;  // subscribers that have still to receive it
    };
    struct Shared {
        explicit Shared(std::size_t cap) : ring(cap) {}
        std::mutex m;
        WaitList waiters{m};
        std::vector<Slot> ring;
        std::uint64_t next = 0;  // sequence number of the next publication
        std::size_t subscribers = 0;
        bool closed = false;

        std::uint64_t oldest() const { return next > ring.size() ? next - ring.size() : 0; }
        Slot& slot(std::uint64_t seq) { return ring[seq % ring.size()]; }
        // One subscriber is done with the value at seq (received or gone): the last one lets it go.
        void done_with(std::uint64_t seq) {
            Slot& s = slot(seq);
            if (s.unread > 0 && --s.unread == 0) s.value.reset();
        }
    };

public:
    class Receiver {
    public:
        Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), pos_(o.pos_) {}
        Receiver& operator=(Receiver&&) = delete;
        Receiver(const Receiver&) = delete;
        ~Receiver() {
            if (!s_) return;
            std::lock_guard lock(s_->m);
            --s_->subscribers;
            for (auto seq = std::max(pos_, s_->oldest()); seq < s_->next; ++seq) s_->done_with(seq);
        }

        // The next value, Lagged{n} after losing n values, or Closed.
        Task<std::expected<T, RecvError>> recv() {
            for (;;) {
                std::unique_lock lock(s_->m);
                if (auto r = poll_locked()) co_return std::move(*r);
                if (!co_await s_->waiters.wait(lock)) co_return std::unexpected(RecvError{Closed{}});
            }
        }

        // Non-waiting variant: nullopt when nothing new is there yet.
        std::optional<std::expected<T, RecvError>> try_recv() {
            std::lock_guard lock(s_->m);
            return poll_locked();
        }

    private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Shared> s, std::uint64_t pos) : s_(std::move(s)), pos_(pos) {}

        std::optional<std::expected<T, RecvError>> poll_locked() {
            if (pos_ < s_->next) {
                const std::uint64_t oldest = s_->oldest();
                if (pos_ < oldest) {
                    const auto missed = oldest - pos_;
                    pos_ = oldest;
                    return std::unexpected(RecvError{Lagged{missed}});
                }
                Slot& slot = s_->slot(pos_++);
                if (slot.unread == 1) {
                    std::expected<T, RecvError> last(std::move(*slot.value));
                    slot.unread = 0;
                    slot.value.reset();
                    return last;
                }
                --slot.unread;
                return std::expected<T, RecvError>(*slot.value);
            }
            if (s_->closed) return std::unexpected(RecvError{Closed{}});
            return std::nullopt;
        }

        std::shared_ptr<Shared> s_;
        std::uint64_t pos_;
    };

    explicit Broadcast(std::size_t capacity) : s_(std::make_shared<Shared>(capacity)) {}
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    ~Broadcast() { close(); }

    Receiver subscribe() {
        std::lock_guard lock(s_->m);
        ++s_->subscribers;
        return Receiver(s_, s_->next);
    }

    // Returns the number of subscribers that will see the value (0: dropped).
    std::size_t publish(T value) {
        WaitList::WakeUps wake;
        std::lock_guard lock(s_->m);
        if (s_->subscribers == 0 || s_->closed) return 0;
        Slot& slot = s_->slot(s_->next);
        slot.value = std::move(value);
        slot.unread = s_->subscribers;
        ++s_->next;
        s_->waiters.notify_all(wake);
        return s_->subscribers;
    }

    void close() {
        WaitList::WakeUps wake;
        std::lock_guard lock(s_->m);
        s_->closed = true;
        s_->waiters.notify_all(wake);
    }

    std::size_t subscriber_count() const {
        std::lock_guard lock(s_->m);
        return s_->subscribers;
    }

private:
    std::shared_ptr<Shared> s_;
};

}  // namespace ovra
