// ReorderBudget: the memory that the file receivers of one session may hold together for frames
// that arrive ahead of their contiguous count (16 MiB by default). A receiver reserves what a held
// frame really costs (its bytes and the bookkeeping around them) before it keeps the frame, and
// releases it when the frame is written or dropped; a frame the budget cannot take is dropped and
// comes again through the sender's resume. Shared by every receiver of the session's file channels,
// so opening more channels gives a viewer no more memory. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>

namespace ovra {

inline constexpr std::size_t kReorderBufferCap = 16 * 1024 * 1024;

class ReorderBudget {
public:
    explicit ReorderBudget(std::size_t cap = kReorderBufferCap) : cap_(cap) {}
    ReorderBudget(const ReorderBudget&) = delete;
    ReorderBudget& operator=(const ReorderBudget&) = delete;

    // false, reserving nothing, when `bytes` more would pass the cap.
    bool try_reserve(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t cap() const noexcept { return cap_; }
    std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
    std::size_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

private:
    const std::size_t cap_;
    std::atomic<std::size_t> used_{0};
    std::atomic<std::size_t> peak_{0};
};

}  // namespace ovra
