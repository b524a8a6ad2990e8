// Builds input packets byte by byte for tests (big-endian, as the viewer writes them).
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace ovra::test {

// Every packet opens with the same 12 bytes, the sequence and then the send time in milliseconds,
// so the constructor writes them and a kind cannot leave them out. Each append returns the same
// object, which lets the free functions below write a packet as one chain: header, kind byte, then
// the fields of that kind. The implicit conversion copies the bytes out for callers that take a
// plain vector.
struct PacketBytes {
    std::vector<std::uint8_t> bytes;

    explicit PacketBytes(std::uint32_t sequence, std::uint64_t sent_at_ms = 1'700'000'000'000ull) {
        u32(sequence);
        u32(static_cast<std::uint32_t>(sent_at_ms >> 32));
        u32(static_cast<std::uint32_t>(sent_at_ms));
    }
    PacketBytes& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // The wider appends all end in u8, high half first: 0x1234 becomes 0x12, 0x34.
    PacketBytes& u16(std::uint16_t v) { return u8(std::uint8_t(v >> 8)).u8(std::uint8_t(v)); }
    PacketBytes& u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }
    PacketBytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    PacketBytes& raw(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    operator std::vector<std::uint8_t>() const { return bytes; }
};

inline PacketBytes mouse_move(std::uint32_t seq, float x, float y) { return PacketBytes(seq).u8(1).f32(x).f32(y); }
inline PacketBytes mouse_button(std::uint32_t seq, bool down, std::uint8_t button, float x, float y) {
    return PacketBytes(seq).u8(down ? 2 : 3).u8(button).f32(x).f32(y);
}
inline PacketBytes key(std::uint32_t seq, bool down, std::uint16_t vk) { return PacketBytes(seq).u8(down ? 5 : 6).u16(vk).u8(0); }
inline PacketBytes text(std::uint32_t seq, std::string_view s) { return PacketBytes(seq).u8(8).raw(s); }
inline PacketBytes reset_state(std::uint32_t seq) { return PacketBytes(seq).u8(0xFF); }

}  // namespace ovra::test
