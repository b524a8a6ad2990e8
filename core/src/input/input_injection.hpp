// simulate_input_event: performs one input event through an InputSink, as the records of its steps.
// - Absolute positions (0..1 over the captured monitor) are clamped to [0, 1] (NaN counts as 0) and
//   mapped onto capture_region() inside the sink's virtual screen (1 is the monitor's last pixel), or
//   onto the primary monitor while no monitor has been captured. Moves store the pointer position;
//   relative moves start from it; presses and releases do not change it.
// - Keys go by scan code where the US layout has one (build_key_input), text by UTF-16 unit.
// - A step the sink does not deliver fails the event with SystemError
//   "Windows SendInput(<step>) 呼叫失敗: sent=<n>, error=<errno>"; ResetState never fails (it
//   releases the modifier keys and the three buttons, each in a call of its own, whatever happens;
//   reset_state() also releases the other keys a session holds).
// Runs on the caller's thread; one sink is used by one thread at a time.
#pragma once

#include "engine/core_error.hpp"
#include "input/input_packet.hpp"
#include "platform/input_sink.hpp"

#include <span>
#include <string_view>

namespace ovra {

CoreResult<void> simulate_input_event(platform::InputSink& sink, const InputEvent& event);

platform::KeyboardRecord build_key_input(std::uint16_t vk, bool key_up);

// The absolute mapping of a clamped position to a mouse record (flags and coordinates).
platform::MouseRecord absolute_mouse_record(platform::InputSink& sink, float x, float y);

// Clamps to [0, 1]; NaN counts as 0.
float clamp_unit(float v) noexcept;

// Types valid UTF-8 text, each UTF-16 unit as a press and a release ("Unicode", "Unicode KeyUp"); the
// first failing call ends it, the characters before it stay typed.
CoreResult<void> type_text(platform::InputSink& sink, std::string_view text);

// Where a slice of valid UTF-8 text that starts at `from` and holds `characters` characters ends (a
// CR LF pair is never cut).
std::size_t text_slice_end(std::string_view text, std::size_t from, std::size_t characters) noexcept;

// ResetState: the eight modifier keys and the three buttons, then every key of `held` (key-down
// records) the modifiers do not already cover, each as a "ResetState key" call; failures are ignored.
void reset_state(platform::InputSink& sink, std::span<const platform::KeyboardRecord> held);

}  // namespace ovra
