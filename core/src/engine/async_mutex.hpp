// AsyncMutex and Guarded<T>: a lock that coroutines await without blocking their thread, and a value
// that is reachable only while holding it. Fair enough for slots held briefly; waiters are woken in a
// burst and race for the lock.
#pragma once

#include "engine/wait_list.hpp"

#include <optional>
#include <utility>

namespace ovra {

class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    class Lock {
    public:
        Lock() = default;
        explicit Lock(AsyncMutex* m) : m_(m) {}
        Lock(Lock&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Lock& operator=(Lock&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Lock() { unlock(); }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->release();
        }
        explicit operator bool() const noexcept { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    Task<Lock> lock() {
        for (;;) {
            std::unique_lock guard(m_);
            if (!held_) {
                held_ = true;
                co_return Lock(this);
            }
            co_await waiters_.wait(guard);
        }
    }

    // For code that is not a coroutine and must not wait (GUI thread): nullopt when held.
    std::optional<Lock> try_lock() {
        std::lock_guard guard(m_);
        if (held_) return std::nullopt;
        held_ = true;
        return Lock(this);
    }

private:
    void release() {
        WaitList::WakeUps wake;
        std::lock_guard guard(m_);
        held_ = false;
        waiters_.notify_all(wake);
    }
    std::mutex m_;
    WaitList waiters_{m_};
    bool held_ = false;
};

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}

    class Access {
    public:
        Access(AsyncMutex::Lock lock, T& v) : lock_(std::move(lock)), v_(&v) {}
        T& operator*() const noexcept { return *v_; }
        T* operator->() const noexcept { return v_; }

    private:
        AsyncMutex::Lock lock_;
        T* v_;
    };

    Task<Access> lock() {
        auto l = co_await mutex_.lock();
        co_return Access(std::move(l), value_);
    }

    // For blocking threads that must not wait (the capture loop): nullopt when held.
    std::optional<Access> try_lock() {
        auto l = mutex_.try_lock();
        if (!l) return std::nullopt;
        return Access(std::move(*l), value_);
    }

private:
    AsyncMutex mutex_;
    T value_{};
};

}  // namespace ovra
