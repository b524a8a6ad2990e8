/*
 * Takes budget with a compare-and-swap loop, so racing reservations cannot together pass the cap,
 * then raises the recorded peak.
 */
#include "file_transfer/reorder_budget.hpp"

namespace ovra {

bool ReorderBudget::try_reserve(std::size_t bytes) noexcept {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        // Checking bytes against cap_ first keeps cap_ - bytes from wrapping; used + bytes might
        // overflow.
        if (bytes > cap_ || used > cap_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (peak < used + bytes && !peak_.compare_exchange_weak(peak, used + bytes, std::memory_order_relaxed)) {
    }
    return true;
}

}  // namespace ovra
