// Two process-wide values shared by the capture loop and the input injection, each field a separate
// relaxed atomic (no lock):
// - capture_region(): the captured monitor's rectangle on the virtual desktop; all zero until the
//   first capture loop has selected a monitor; written only by capture loops, never reset.
// - pointer_position(): the viewer's last absolute pointer position, normalised 0..1 across the
//   captured monitor; (0, 0) until the first absolute move; written by the input injection.
#pragma once

#include <atomic>
#include <cstdint>

namespace ovra {

struct MonitorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

class CaptureRegion {
public:
    void store(const MonitorRect& r) noexcept {
        left_.store(r.left, std::memory_order_relaxed);
        top_.store(r.top, std::memory_order_relaxed);
        width_.store(r.width, std::memory_order_relaxed);
        height_.store(r.height, std::memory_order_relaxed);
    }
    MonitorRect load() const noexcept {
        return {left_.load(std::memory_order_relaxed), top_.load(std::memory_order_relaxed),
                width_.load(std::memory_order_relaxed), height_.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<std::int32_t> left_{0}, top_{0};
    std::atomic<std::uint32_t> width_{0}, height_{0};
};

struct PointerPoint {
    float x = 0.0f;
    float y = 0.0f;
};

class PointerPosition {
public:
    void store(PointerPoint p) noexcept {
        x_.store(p.x, std::memory_order_relaxed);
        y_.store(p.y, std::memory_order_relaxed);
    }
    PointerPoint load() const noexcept { return {x_.load(std::memory_order_relaxed), y_.load(std::memory_order_relaxed)}; }

private:
    std::atomic<float> x_{0.0f}, y_{0.0f};
};

inline CaptureRegion& capture_region() noexcept {
    static CaptureRegion region;
    return region;
}

inline PointerPosition& pointer_position() noexcept {
    static PointerPosition position;
    return position;
}

inline PointerPoint current_pointer_position() noexcept { return pointer_position().load(); }

}  // namespace ovra
