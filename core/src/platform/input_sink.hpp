// InputSink: the desktop's input injection, shaped as a call that takes a batch of mouse and keyboard
// records and reports how many it delivered (0 or all) with an error number on failure.
// - Records use the classic desktop input vocabulary: absolute coordinates normalised to 0..65535
//   (over the virtual desktop with kMouseVirtualDesk, else over the primary monitor), wheel units of
//   120 per notch, keys by virtual-key code, by scan code (set 1, kKeyExtended for the E0 prefix) or
//   by UTF-16 unit (kKeyUnicode).
// - virtual_screen() is the rectangle of the whole virtual desktop in pixels.
// - A sink is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace ovra::platform {

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;

inline constexpr std::uint32_t kKeyExtended = 0x1;
inline constexpr std::uint32_t kKeyUp = 0x2;
inline constexpr std::uint32_t kKeyUnicode = 0x4;
inline constexpr std::uint32_t kKeyScanCode = 0x8;

// Wheel units of one notch.
inline constexpr std::int32_t kWheelDelta = 120;

struct MouseRecord {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouse_data = 0;  // wheel units, a signed value carried in 32 bits
    std::uint32_t flags = 0;
    friend bool operator==(const MouseRecord&, const MouseRecord&) = default;
};

struct KeyboardRecord {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;  // scan code (low byte) or UTF-16 unit
    std::uint32_t flags = 0;
    friend bool operator==(const KeyboardRecord&, const KeyboardRecord&) = default;
};

using InputRecord = std::variant<MouseRecord, KeyboardRecord>;

struct SendResult {
    std::uint32_t sent = 0;
    int error = 0;  // errno-style number when sent != the record count
};

struct VirtualScreen {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class InputSink {
public:
    virtual ~InputSink() = default;
    virtual SendResult send(std::span<const InputRecord> records) = 0;
    virtual VirtualScreen virtual_screen() = 0;
};

// XTest on the X display named by `display` ($DISPLAY when empty), with a connection of its own that
// is opened on first use and reopened after it was lost. Failures are reported per call, never fatal:
// no display ENXIO, no XTest ENOTSUP, a lost connection EIO, a refused request EINVAL.
std::unique_ptr<InputSink> make_xtest_input_sink(std::string display = {});

}  // namespace ovra::platform
