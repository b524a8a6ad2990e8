// Typing through the virtual HID keyboard (platform/hid_device.hpp).
// - vhid_send_key: one key stroke: the report [modifiers, 0, usage, 0, 0, 0, 0, 0], 28 ms, the all-zero
//   release, 28 ms. A refused report ends it with "ovra virtual HID report rejected (DeviceIoControl
//   error <errno>)" (no release after a refused press).
// - vhid_type_text: a-z, A-Z (left shift), 0-9, tab, line feed and carriage return (Enter); any other
//   character ends the typing there with "Character '<c>' cannot be sent through the stable Windows
//   lock-screen HID backend. Use only A-Z, a-z, and 0-9 for unattended Windows lock-screen credentials."
// - vhid_lock_screen_login: open; Enter; 500 ms; the user name (when it has a non-blank character,
//   typed as given), Tab, 100 ms; the password; 100 ms; Enter. The first failure ends it with its text.
//   Logins run one at a time in the process; a key whose release was refused gets one more all-zero
//   report before the device is closed.
// All of it blocks (sleeps and device writes): run it on a blocking thread.
#pragma once

#include "engine/core_error.hpp"
#include "platform/hid_device.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovra {

inline constexpr std::uint8_t kHidLeftShift = 0x02;
inline constexpr std::uint8_t kHidEnter = 40;
inline constexpr std::uint8_t kHidTab = 43;
inline constexpr std::chrono::milliseconds kHidStrokePause{28};
inline constexpr std::chrono::milliseconds kHidWakePause{500};
inline constexpr std::chrono::milliseconds kHidFieldPause{100};

using HidOpener = std::function<TextResult<std::unique_ptr<platform::HidKeyboard>>()>;

TextResult<void> vhid_send_key(platform::HidKeyboard& keyboard, std::uint8_t modifiers, std::uint8_t usage);
TextResult<void> vhid_type_text(platform::HidKeyboard& keyboard, std::string_view text);
TextResult<void> vhid_lock_screen_login(const HidOpener& open, const std::optional<std::string>& username,
                                        const std::string& password);

// The same on owned texts, which are wiped when it returns (for the blocking pool).
TextResult<void> run_lock_screen_login(const HidOpener& open, std::optional<std::string> username,
                                       std::string password);

// The character as a character literal between single quotes (quote, backslash and invisible
// characters escaped).
std::string char_literal(char32_t c);

}  // namespace ovra
