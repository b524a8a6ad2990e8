// The viewer's binary input packet: a 12-byte header (sequence u32, send time u64, big-endian) and
// one input event (type byte, then its payload; floats are big-endian IEEE single precision; bytes
// beyond an event's minimum length are ignored). Parsing is pure and fails with a NetworkError whose
// detail is the wire format's fixed text.
//
// Replay: every input channel keeps the last accepted sequence number in a shared ReplayCell (0 at
// first). check_replay() only judges: a packet is rejected when it repeats the last number or lies at
// most 256 behind it; ResetState always passes. The caller swaps the packet's number into the cell
// after a pass, before injecting.
#pragma once

#include "engine/core_error.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace ovra {

enum class MouseButton : std::uint8_t { Left = 1, Right = 2, Middle = 3 };

namespace input {
struct MouseMove { float x = 0, y = 0; };
struct MouseDown { float x = 0, y = 0; MouseButton button = MouseButton::Left; };
struct MouseUp { float x = 0, y = 0; MouseButton button = MouseButton::Left; };
struct MouseScroll { std::int16_t delta_x = 0, delta_y = 0; };
struct KeyDown { std::uint16_t key_code = 0; std::uint8_t modifiers = 0; };
struct KeyUp { std::uint16_t key_code = 0; std::uint8_t modifiers = 0; };
struct MouseRelativeMove { float dx = 0, dy = 0; };
struct TextInput { std::string text; };
struct PenMove { float x = 0, y = 0; std::uint16_t pressure = 0; std::int8_t tilt_x = 0, tilt_y = 0; };
struct ResetState {};
}  // namespace input

using InputEvent = std::variant<input::MouseMove, input::MouseDown, input::MouseUp, input::MouseScroll,
                                input::KeyDown, input::KeyUp, input::MouseRelativeMove, input::TextInput,
                                input::PenMove, input::ResetState>;

struct SecureInputPacket {
    std::uint32_t sequence = 0;
    std::uint64_t sent_at_ms = 0;
    InputEvent event;
};

inline constexpr std::size_t kInputHeaderSize = 12;
inline constexpr std::uint32_t kReplayWindow = 256;

CoreResult<SecureInputPacket> parse_secure_input_packet(std::span<const std::uint8_t> bytes);
CoreResult<InputEvent> parse_input_event(std::span<const std::uint8_t> bytes);

using ReplayCell = std::atomic<std::uint32_t>;
inline std::shared_ptr<ReplayCell> new_replay_cell() { return std::make_shared<ReplayCell>(0u); }

CoreResult<void> check_replay(const SecureInputPacket& packet, std::uint32_t last);

// Strict UTF-8: no overlong forms, no surrogate code points, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace ovra
