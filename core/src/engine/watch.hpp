// Watch<T>: a single-value channel. Receivers read the latest value at once and can wait for a newer
// one. A new receiver starts with the current value marked as seen. Publishing stores the value even
// when no receiver exists (so the next subscriber starts from the latest target) and reports whether
// any receiver was there to be told.
#pragma once

#include "engine/wait_list.hpp"

namespace ovra {

template <class T>
class Watch {
    struct Shared {
        explicit Shared(T v) : value(std::move(v)) {}
        std::mutex m;
        WaitList waiters{m};
        T value;
        std::uint64_t version = 0;
        std::size_t receivers = 0;
        bool closed = false;
    };

public:
    class Receiver {
    public:
        Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
        Receiver(const Receiver&) = delete;
        Receiver& operator=(Receiver&&) = delete;
        ~Receiver() {
            if (!s_) return;
            std::lock_guard lock(s_->m);
            --s_->receivers;
        }

        // The latest value, without marking it as seen.
        T borrow() const {
            std::lock_guard lock(s_->m);
            return s_->value;
        }
        // The latest value, marked as seen.
        T borrow_and_update() {
            std::lock_guard lock(s_->m);
            seen_ = s_->version;
            return s_->value;
        }
        bool has_changed() const {
            std::lock_guard lock(s_->m);
            return s_->version != seen_;
        }
        // Waits until a value newer than the last seen one is published; false when closed/cancelled.
        Task<bool> changed() {
            for (;;) {
                std::unique_lock lock(s_->m);
                if (s_->version != seen_) {
                    seen_ = s_->version;
                    co_return true;
                }
                if (s_->closed) co_return false;
                if (!co_await s_->waiters.wait(lock)) co_return false;
            }
        }

    private:
        friend class Watch;
        Receiver(std::shared_ptr<Shared> s, std::uint64_t seen) : s_(std::move(s)), seen_(seen) {}
        std::shared_ptr<Shared> s_;
        std::uint64_t seen_;
    };

    explicit Watch(T initial) : s_(std::make_shared<Shared>(std::move(initial))) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
        WaitList::WakeUps wake;
        std::lock_guard lock(s_->m);
        s_->closed = true;
        s_->waiters.notify_all(wake);
    }

    Receiver subscribe() {
        std::lock_guard lock(s_->m);
        ++s_->receivers;
        return Receiver(s_, s_->version);
    }

    // Stores the value; returns true when at least one receiver was there to be told.
    bool publish(T value) {
        WaitList::WakeUps wake;
        std::lock_guard lock(s_->m);
        s_->value = std::move(value);
        ++s_->version;
        s_->waiters.notify_all(wake);
        return s_->receivers > 0;
    }

    T current() const {
        std::lock_guard lock(s_->m);
        return s_->value;
    }

private:
    std::shared_ptr<Shared> s_;
};

}  // namespace ovra
