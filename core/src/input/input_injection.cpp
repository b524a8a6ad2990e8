/*
 * Turns the viewer's input events into Windows-style input records and hands them to an InputSink.
 * simulate_input_event() picks a handler by event type; the handlers build mouse or key records
 * and send them through send_step(), which turns a short count into an error. Positions arrive as
 * fractions from 0 to 1 and are mapped onto the captured region if one is set. Moves also store
 * the shared pointer position, which relative moves start from.
 */
#include "input/input_injection.hpp"

#include "platform/keyboard_layout.hpp"
#include "media/capture_region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ovra {

using namespace platform;

namespace {

// Float to i32 as a saturating conversion: NaN gives 0, out-of-range values the nearest bound.
template <class F>
std::int32_t saturate_i32(F v) noexcept {
    // NaN has to be caught first: it fails both comparisons below, and casting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    // 2^31 is exact in float as well as double, while the largest int32 is not exact in float,
    // hence >= against the power of two.
    if (v >= F(2147483648.0)) return std::numeric_limits<std::int32_t>::max();
    if (v <= F(-2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// left + p - origin, wrapping modulo 2^32.
std::int32_t offset_in(std::int32_t left, std::int32_t p, std::int32_t origin) noexcept {
    // Unsigned arithmetic makes the wrap well defined. With a desktop origin of -1920, pixel 10 of
    // a monitor at left 0 has offset 1930.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + static_cast<std::uint32_t>(p) -
                                     static_cast<std::uint32_t>(origin));
}

// ((offset) * 65535) / (extent - 1) in wrapping signed 32-bit arithmetic; 0 for extents of 1 or less.
std::int32_t to_normalised(std::int32_t offset, std::int32_t extent) noexcept {
    if (extent <= 1) return 0;
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) * 65535u);
    // Dividing by extent - 1 puts the last pixel on 65535: with an extent of 1920, offset 1919
    // gives exactly 65535 and offset 0 gives 0.
    return product / (extent - 1);
}

// Anything less than the full count is a failure, even if part of the batch went in: a click with
// one of its two records sent reports sent=1. Nothing is taken back.
CoreResult<void> send_step(InputSink& sink, std::span<const InputRecord> records, const char* label) {
    const SendResult r = sink.send(records);
    if (r.sent == records.size()) return {};
    return std::unexpected(CoreError::system("Windows SendInput(" + std::string(label) + ") 呼叫失敗: sent=" +
                                             std::to_string(r.sent) + ", error=" + std::to_string(r.error)));
}

CoreResult<void> send_one(InputSink& sink, InputRecord record, const char* label) {
    return send_step(sink, std::span<const InputRecord>(&record, 1), label);
}

// The press and release flags of a button.
std::pair<std::uint32_t, std::uint32_t> button_flags(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return {kMouseLeftDown, kMouseLeftUp};
        case MouseButton::Right: return {kMouseRightDown, kMouseRightUp};
        case MouseButton::Middle: return {kMouseMiddleDown, kMouseMiddleUp};
    }
    return {0, 0};
}

// Stores the clamped point, so relative moves cannot pile up beyond an edge: 0.9 plus 0.3 is kept
// as 1.0, and a following -0.1 leads to 0.9 at once. The point is stored before the send and stays
// stored if that fails.
CoreResult<void> move_to(InputSink& sink, float x, float y) {
    x = clamp_unit(x), y = clamp_unit(y);
    pointer_position().store({x, y});
    return send_one(sink, absolute_mouse_record(sink, x, y), "single");
}

// The move and the button go in one batch, in this order, so the button acts at the event's own
// position.
CoreResult<void> click(InputSink& sink, float x, float y, std::uint32_t button_flag, const char* label) {
    const InputRecord records[2] = {absolute_mouse_record(sink, clamp_unit(x), clamp_unit(y)),
                                    MouseRecord{0, 0, 0, button_flag}};
    return send_step(sink, records, label);
}

// Next code point of valid UTF-8 text.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Number of continuation bytes, told by the lead byte. For C3 A9, n is 1 and the result is (3
    // << 6) | 0x29 = 0xE9.
    int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    ++i;
    // The size check stops at the end of the text if a sequence is cut short there.
    for (; n > 0 && i < s.size(); --n, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

// The keys ResetState lets go of by virtual key, whatever the session holds: the eight modifiers.
constexpr std::uint16_t kResetKeys[] = {160, 161, 162, 163, 164, 165, 91, 92};

// Whether a held key is one of those (pressed by scan code, as build_key_input makes it).
bool released_by_reset(const KeyboardRecord& pressed) noexcept {
    // Compares whole press records, so this works only while held keys are recorded in the form
    // build_key_input() gives them.
    return std::ranges::any_of(kResetKeys, [&](std::uint16_t vk) { return build_key_input(vk, false) == pressed; });
}

// A position's pixel on a monitor `extent` pixels wide (or high): a position of 1 is its last pixel,
// not the first of the next monitor.
std::int32_t pixel_on(std::uint32_t extent, float v) noexcept {
    // Computed in double, which holds every 32-bit extent exactly. With an extent of 1920, 0.5
    // gives pixel 960, and 1.0 gives 1920, which is brought back to 1919 below.
    const std::int32_t p = saturate_i32(double(extent) * double(v));
    return extent > 0 && p >= std::int64_t(extent) ? static_cast<std::int32_t>(extent - 1) : p;
}

}  // namespace

float clamp_unit(float v) noexcept {
    // Both comparisons below are false for NaN, which would otherwise be returned unchanged.
    if (std::isnan(v)) return 0.0f;
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Types by character rather than by key, so the result does not depend on a key existing for it.
// The first failed send ends the typing, and what was typed before it stays.
CoreResult<void> type_text(InputSink& sink, std::string_view text) {
    auto type_unit = [&](std::uint16_t unit) -> CoreResult<void> {
        if (auto r = send_one(sink, KeyboardRecord{0, unit, kKeyUnicode}, "Unicode"); !r) return r;
        return send_one(sink, KeyboardRecord{0, unit, kKeyUnicode | kKeyUp}, "Unicode KeyUp");
    };
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        // A unit is 16 bits wide, so higher code points go as a surrogate pair: U+1F600 leaves v =
        // 0xF600 and is typed as 0xD83D, then 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            if (auto r = type_unit(static_cast<std::uint16_t>(0xD800 + (v >> 10))); !r) return r;
            if (auto r = type_unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF))); !r) return r;
        } else if (auto r = type_unit(static_cast<std::uint16_t>(cp)); !r) {
            return r;
        }
    }
    return {};
}

// Returns the byte index just after at most `characters` code points, so a slice does not split a
// character of valid text. With two characters from the start of "a\r\nb" the end is 3, not 2.
std::size_t text_slice_end(std::string_view text, std::size_t from, std::size_t characters) noexcept {
    std::size_t i = from;
    for (std::size_t n = 0; n < characters && i < text.size(); ++n) (void)next_code_point(text, i);
    // The i > from test keeps an empty slice empty, and makes sure that the byte looked at before
    // i belongs to this slice.
    if (i > from && i < text.size() && text[i - 1] == '\r' && text[i] == '\n') ++i;  // CR LF is one line break
    return i;
}

// Send results are ignored on purpose of the loop: one failed release must not keep the remaining
// keys and buttons from being let go.
void reset_state(InputSink& sink, std::span<const KeyboardRecord> held) {
    for (std::uint16_t vk : kResetKeys) (void)send_one(sink, KeyboardRecord{vk, 0, kKeyUp}, "ResetState key");
    (void)send_one(sink, MouseRecord{0, 0, 0, kMouseLeftUp | kMouseRightUp | kMouseMiddleUp}, "ResetState mouse");
    // Copied by value, so adding the key-up flag leaves the caller's record as it was. Modifiers
    // are skipped because the first loop has released them.
    for (KeyboardRecord key : held) {
        if (released_by_reset(key)) continue;
        key.flags |= kKeyUp;
        (void)send_one(sink, key, "ResetState key");
    }
}

MouseRecord absolute_mouse_record(InputSink& sink, float x, float y) {
    const MonitorRect region = capture_region().load();
    // With a region at left 1920 and width 1920 on a desktop from 0 to 3840, x = 0.5 is pixel 960,
    // offset 2880, and dx = 2880 * 65535 / 3839 = 49164.
    if (region.width != 0 && region.height != 0) {
        const VirtualScreen vs = sink.virtual_screen();
        const std::int32_t px = pixel_on(region.width, x);
        const std::int32_t py = pixel_on(region.height, y);
        const std::int32_t dx = to_normalised(offset_in(region.left, px, vs.left), vs.width);
        const std::int32_t dy = to_normalised(offset_in(region.top, py, vs.top), vs.height);
        return {dx, dy, 0, kMouseMove | kMouseVirtualDesk | kMouseAbsolute};
    }
    // Without a region the virtual-desk flag is left out, so Windows takes the coordinates as
    // relative to the primary monitor.
    return {saturate_i32(x * 65535.0f), saturate_i32(y * 65535.0f), 0, kMouseMove | kMouseAbsolute};
}

// Prefers the scan code and falls back to the virtual key when the layout gives none. A press and
// its release must both be built here, so that they name the same key.
KeyboardRecord build_key_input(std::uint16_t vk, bool key_up) {
    const std::uint16_t sc = virtual_key_to_scan_code(vk);
    if (sc == 0) return {vk, 0, key_up ? kKeyUp : 0u};
    std::uint32_t flags = kKeyScanCode | (key_up ? kKeyUp : 0u);
    const bool extended = (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 111 || vk == 144 || vk == 163 ||
                          vk == 165 || (sc >> 8) != 0;
    if (extended) flags |= kKeyExtended;
    // Only the low byte is sent; a scan code with a high byte is told apart by the extended flag
    // set above.
    return {0, static_cast<std::uint16_t>(sc & 0xFF), flags};
}

CoreResult<void> simulate_input_event(InputSink& sink, const InputEvent& event) {
    struct Visitor {
        InputSink& sink;
        CoreResult<void> operator()(const input::MouseMove& e) const { return move_to(sink, e.x, e.y); }
        CoreResult<void> operator()(const input::MouseRelativeMove& e) const {
            const PointerPoint p = pointer_position().load();
            // The deltas are fractions of the same 0 to 1 range, and the sum may leave it, since
            // move_to() clamps.
            return move_to(sink, p.x + e.dx, p.y + e.dy);
        }
        CoreResult<void> operator()(const input::MouseDown& e) const {
            return click(sink, e.x, e.y, button_flags(e.button).first, "MouseDown");
        }
        CoreResult<void> operator()(const input::MouseUp& e) const {
            return click(sink, e.x, e.y, button_flags(e.button).second, "MouseUp");
        }
        CoreResult<void> operator()(const input::MouseScroll& e) const {
            // The wheel field is unsigned, so a negative delta travels as two's complement: -120
            // becomes 0xFFFFFF88.
            const auto data = static_cast<std::uint32_t>(static_cast<std::int32_t>(e.delta_y));
            return send_one(sink, MouseRecord{0, 0, data, kMouseWheel}, "single");
        }
        CoreResult<void> operator()(const input::KeyDown& e) const {
            return send_one(sink, build_key_input(e.key_code, false), "single");
        }
        CoreResult<void> operator()(const input::KeyUp& e) const {
            return send_one(sink, build_key_input(e.key_code, true), "single");
        }
        CoreResult<void> operator()(const input::TextInput& e) const { return type_text(sink, e.text); }
        CoreResult<void> operator()(const input::PenMove& e) const {
            // Pen positions skip the captured region and the stored pointer position, and spread
            // over the whole virtual desktop. Out-of-range values are not clamped to the unit
            // range, only saturated to 32 bits.
            const MouseRecord r{saturate_i32(e.x * 65535.0f), saturate_i32(e.y * 65535.0f), 0,
                                kMouseMove | kMouseVirtualDesk | kMouseAbsolute};
            return send_one(sink, r, "single");
        }
        CoreResult<void> operator()(const input::ResetState&) const {
            // No held keys are known here, so this releases just the modifiers and mouse buttons;
            // a caller that tracks held keys has to pass them to reset_state() itself.
            reset_state(sink, {});
            return {};
        }
    };
    return std::visit(Visitor{sink}, event);
}

}  // namespace ovra
