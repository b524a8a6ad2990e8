/*
 * Turns the bytes of an input packet into a typed event and judges its sequence number.
 * parse_secure_input_packet sets the header aside, lets parse_input_event decode the rest, and
 * builds the packet only if that succeeds. The big-endian readers do no bounds checks, so each
 * event type's length is tested before its payload is read. No state is kept here; check_replay
 * gets the last accepted number from its caller.
 */
#include "input/input_packet.hpp"

#include <bit>
#include <cstdio>

namespace ovra {
namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]);
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t i) {
    return (std::uint32_t(b[i]) << 24) | (std::uint32_t(b[i + 1]) << 16) | (std::uint32_t(b[i + 2]) << 8) |
           std::uint32_t(b[i + 3]);
}
// Reinterprets the bits without converting: 3F 80 00 00 becomes 1.0. NaN and out-of-range values
// come through unchanged, so range handling is left to the injection side.
float f32_at(std::span<const std::uint8_t> b, std::size_t i) { return std::bit_cast<float>(u32_at(b, i)); }

CoreError short_event(const char* variant) { return CoreError::network(std::string(variant) + " 封包長度不足"); }

CoreResult<MouseButton> button_at(std::span<const std::uint8_t> b, std::size_t i) {
    // Checked before the cast, since MouseButton names only the values 1 to 3.
    if (b[i] < 1 || b[i] > 3) return std::unexpected(CoreError::network("無效的滑鼠按鍵值"));
    return static_cast<MouseButton>(b[i]);
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp, min;
        // n is the number of continuation bytes and min the smallest code point that needs this
        // length. A stray continuation byte such as 0x80 matches no pattern and is refused.
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07, min = 0x10000;
        else return false;
        // The remaining size still counts the lead byte, so it must exceed n: E2 82 at the end has
        // 2 bytes left with n = 2 and fails.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // E2 82 AC builds up 0x2, 0x82, 0x20AC and passes. C0 80 yields 0, below its min of 0x80,
        // and is refused as overlong.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

CoreResult<InputEvent> parse_input_event(std::span<const std::uint8_t> b) {
    if (b.empty()) return std::unexpected(CoreError::network("輸入事件封包長度為零"));
    switch (b[0]) {
        case 1:
            if (b.size() < 9) return std::unexpected(short_event("MouseMove"));
            return input::MouseMove{f32_at(b, 1), f32_at(b, 5)};
        case 2:
        case 3: {
            const bool down = b[0] == 2;
            // One type byte, one button byte and two 4-byte floats make 10, which puts the floats
            // at offsets 2 and 6.
            if (b.size() < 10) return std::unexpected(short_event(down ? "MouseDown" : "MouseUp"));
            auto button = button_at(b, 1);
            if (!button) return std::unexpected(button.error());
            if (down) return input::MouseDown{f32_at(b, 2), f32_at(b, 6), *button};
            return input::MouseUp{f32_at(b, 2), f32_at(b, 6), *button};
        }
        case 4:
            if (b.size() < 5) return std::unexpected(short_event("MouseScroll"));
            // The cast to a signed type restores negative deltas: FF 88 reads as 65416 and becomes
            // -120.
            return input::MouseScroll{static_cast<std::int16_t>(u16_at(b, 1)), static_cast<std::int16_t>(u16_at(b, 3))};
        case 5:
            if (b.size() < 4) return std::unexpected(short_event("KeyDown"));
            return input::KeyDown{u16_at(b, 1), b[3]};
        case 6:
            if (b.size() < 4) return std::unexpected(short_event("KeyUp"));
            return input::KeyUp{u16_at(b, 1), b[3]};
        case 7:
            if (b.size() < 9) return std::unexpected(short_event("MouseRelativeMove"));
            return input::MouseRelativeMove{f32_at(b, 1), f32_at(b, 5)};
        case 8: {
            // There is no length field: whatever follows the type byte is the text, and at least
            // one byte of it is required.
            if (b.size() < 2) return std::unexpected(short_event("TextInput"));
            auto text = b.subspan(1);
            if (!is_valid_utf8(text)) return std::unexpected(CoreError::network("TextInput 封包非有效 UTF-8"));
            return input::TextInput{std::string(text.begin(), text.end())};
        }
        case 9:
            // Type byte, two floats, a 16-bit pressure and two signed tilt bytes add up to 13.
            if (b.size() < 13) return std::unexpected(short_event("PenMove"));
            return input::PenMove{f32_at(b, 1), f32_at(b, 5), u16_at(b, 9), static_cast<std::int8_t>(b[11]),
                                  static_cast<std::int8_t>(b[12])};
        case 0xFF:
            return input::ResetState{};
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "未知的輸入事件類型: 0x%02X", b[0]);
            return std::unexpected(CoreError::network(text));
        }
    }
}

CoreResult<SecureInputPacket> parse_secure_input_packet(std::span<const std::uint8_t> b) {
    // A packet of exactly 12 bytes passes this test and then fails in parse_input_event, which is
    // given an empty span.
    if (b.size() < kInputHeaderSize) return std::unexpected(CoreError::network("安全輸入封包長度不足"));
    auto event = parse_input_event(b.subspan(kInputHeaderSize));
    if (!event) return std::unexpected(event.error());
    return SecureInputPacket{u32_at(b, 0), (std::uint64_t(u32_at(b, 4)) << 32) | u32_at(b, 8), std::move(*event)};
}

CoreResult<void> check_replay(const SecureInputPacket& packet, std::uint32_t last) {
    if (std::holds_alternative<input::ResetState>(packet.event)) return {};
    const std::uint32_t seq = packet.sequence;
    // Testing seq <= last first keeps the unsigned subtraction from wrapping. With last = 1000,
    // the numbers 744 to 1000 are rejected, while 743 and 1001 pass; after last = 0xFFFFFFFF, a
    // counter that wraps to 0 passes too.
    if (seq <= last && last - seq <= kReplayWindow)
        return std::unexpected(CoreError::network("重放攻擊防禦：序號未遞增或過期 (收到: " + std::to_string(seq) +
                                                  ", 當前最新: " + std::to_string(last) + ")"));
    return {};
}

}  // namespace ovra
