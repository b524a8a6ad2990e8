// ScreenCapture: the screen-capture and monitor facility of the host session.
// - monitors(): every monitor in the system's enumeration order (the same list the viewer's monitor
//   picker is built from, so indexes agree), or an error text.
// - capture(monitor): the whole monitor as a top-down picture of its size, 4 bytes per pixel, rows
//   packed; the bytes stay valid until the next capture() on the same object. Only R, G and B carry
//   meaning; `order` tells where they are.
// - wait_for_change(monitor, timeout): waits at most `timeout` for the screen to change after the last
//   capture(); true as soon as it may have (at once when it already has, or when the facility cannot
//   tell), false when the time passed with no change.
// A facility object is used by one thread at a time (each capture loop owns its own).
#pragma once

#include "engine/core_error.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ovra {

enum class PixelOrder { Rgba, Bgrx };

struct MonitorInfo {
    std::string name;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    double scale_factor = 1.0;  // the desktop's scale (device pixels per logical pixel)
    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct CapturedFrame {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder order = PixelOrder::Rgba;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    virtual TextResult<std::vector<MonitorInfo>> monitors() = 0;
    virtual TextResult<CapturedFrame> capture(const MonitorInfo& monitor) = 0;
    virtual bool wait_for_change(const MonitorInfo& /*monitor*/, std::chrono::milliseconds /*timeout*/) { return true; }
};

// The facility of this platform (X11 on Linux): a display connection of its own per object.
// Fails with a text when no display can be opened.
TextResult<std::unique_ptr<ScreenCapture>> open_screen_capture();

}  // namespace ovra
