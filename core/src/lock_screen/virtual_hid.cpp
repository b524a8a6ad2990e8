/*
 * Types a login on a virtual HID keyboard, key by key, as a press report and a release report with
 * a pause after each. Typist decodes text into code points, maps each to a key and writes the
 * stroke; the first failure stops the sequence and its text is returned to the caller.
 * vhid_lock_screen_login runs the whole sequence under a process-wide mutex, and
 * run_lock_screen_login adds the wiping of the strings. The pauses block the calling thread.
 */
#include "lock_screen/virtual_hid.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

namespace ovra {
namespace {

using platform::HidKeyboard;
using platform::HidKeyboardReport;

std::string rejected(int error) {
    return "ovra virtual HID report rejected (DeviceIoControl error " + std::to_string(error) + ")";
}

std::string unsupported(char32_t c) {
    return "Character " + char_literal(c) +
           " cannot be sent through the stable Windows lock-screen HID backend. Use only A-Z, a-z, and 0-9 for "
           "unattended Windows lock-screen credentials.";
}

// Splits the code point into groups of six bits behind a length-marking lead byte: U+20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Next code point of UTF-8 text; a malformed sequence gives U+FFFD for its first byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    const int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // i already stands one past the lead byte, so the bytes after a bad lead are decoded afresh
    // and the caller's loop still moves forward.
    if (n == 0 || s.size() - i < std::size_t(n)) return 0xFFFD;
    // The shifted mask keeps just the payload bits of the lead byte: 0x1F for n = 1, 0x0F for 2,
    // 0x07 for 3.
    char32_t cp = c & (0x3F >> n);
    for (int k = 0; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    i += n;
    return cp;
}

// Unicode White_Space.
bool is_blank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Key {
    std::uint8_t modifiers;
    std::uint8_t usage;
};

// HID usages run in sequence: 'c' is 4 + 2 = 6, and 'C' is the same key with left Shift. The
// digits start at '1', so '9' is 30 + 8 = 38 and '0' comes after it as 39, which is why it has its
// own case. Characters without an entry, the space among them, give nullopt.
std::optional<Key> key_for(char32_t c) {
    if (c >= 'a' && c <= 'z') return Key{0, static_cast<std::uint8_t>(4 + (c - 'a'))};
    if (c >= 'A' && c <= 'Z') return Key{kHidLeftShift, static_cast<std::uint8_t>(4 + (c - 'A'))};
    if (c >= '1' && c <= '9') return Key{0, static_cast<std::uint8_t>(30 + (c - '1'))};
    if (c == '0') return Key{0, 39};
    if (c == '\t') return Key{0, kHidTab};
    if (c == '\n' || c == '\r') return Key{0, kHidEnter};
    return std::nullopt;
}

// Key strokes on one keyboard; remembers a press whose release was refused.
class Typist {
public:
    explicit Typist(HidKeyboard& keyboard) : keyboard_(keyboard) {}

    TextResult<void> stroke(std::uint8_t modifiers, std::uint8_t usage) {
        // The report holds a modifier byte, a reserved byte and six key slots, of which one is
        // used. If the press is refused, no key counts as held, so key_held_ stays false.
        if (const int e = keyboard_.write_report({modifiers, 0, usage, 0, 0, 0, 0, 0}); e != 0)
            return std::unexpected(rejected(e));
        std::this_thread::sleep_for(kHidStrokePause);
        // An all-zero report means no key is down. If it is refused, the host may still see the
        // key pressed and repeat it, so the fact is kept for release_held().
        if (const int e = keyboard_.write_report({}); e != 0) {
            key_held_ = true;
            return std::unexpected(rejected(e));
        }
        std::this_thread::sleep_for(kHidStrokePause);
        return {};
    }

    TextResult<void> type(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = next_code_point(text, i);
            const auto key = key_for(c);
            // Characters are checked as they are reached, not in advance, so those before an
            // unsupported one have already been typed when the error returns.
            if (!key) return std::unexpected(unsupported(c));
            if (auto r = stroke(key->modifiers, key->usage); !r) return r;
        }
        return {};
    }

    // One more release for a key left down; its outcome does not matter.
    void release_held() {
        if (key_held_) (void)keyboard_.write_report({});
        key_held_ = false;
    }

private:
    HidKeyboard& keyboard_;
    bool key_held_ = false;
};

std::mutex& login_mutex() {
    static std::mutex m;
    return m;
}

void wipe(std::string& s) {
    // clear() alone would only set the length to zero and leave the characters in the buffer, so
    // they are overwritten first.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace

// Makes a character readable inside an error message: quotes, backslashes and common control
// characters get a backslash escape, other invisible ones a hexadecimal form, and the rest appear
// as they are.
std::string char_literal(char32_t c) {
    std::string out = "'";
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: {
            const bool invisible = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x300 && c < 0x370) ||
                                   (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
                                   (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
            if (invisible) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                append_utf8(out, c);
            }
        }
    }
    out += '\'';
    return out;
}

TextResult<void> vhid_send_key(HidKeyboard& keyboard, std::uint8_t modifiers, std::uint8_t usage) {
    // The Typist lives for this one call, so a refused release is reported but not tried again;
    // the extra release belongs to vhid_lock_screen_login.
    return Typist(keyboard).stroke(modifiers, usage);
}

TextResult<void> vhid_type_text(HidKeyboard& keyboard, std::string_view text) { return Typist(keyboard).type(text); }

TextResult<void> vhid_lock_screen_login(const HidOpener& open, const std::optional<std::string>& username,
                                        const std::string& password) {
    // Taken before the device is opened and declared before the keyboard, so keystrokes of two
    // logins cannot mix and the local handle is gone before the next login gets its turn.
    std::lock_guard one_at_a_time(login_mutex());
    auto keyboard = open();
    if (!keyboard) return std::unexpected(keyboard.error());
    Typist typist(**keyboard);
    // Wrapped in a lambda so that each early return still leads to the release_held() call below.
    auto sequence = [&]() -> TextResult<void> {
        if (auto r = typist.stroke(0, kHidEnter); !r) return r;  // wakes the lock screen's sign-in prompt
        std::this_thread::sleep_for(kHidWakePause);
        if (username) {
            bool named = false;
            // Stops at the first character that is not blank. An empty or all-blank name is
            // treated as no name: neither it nor the Tab is sent, and the password goes to
            // whichever field has the focus. A name like "a b" counts as one, but typing it fails
            // at the space.
            for (std::size_t i = 0; i < username->size() && !named;) named = !is_blank(next_code_point(*username, i));
            if (named) {
                if (auto r = typist.type(*username); !r) return r;
                if (auto r = typist.stroke(0, kHidTab); !r) return r;
                std::this_thread::sleep_for(kHidFieldPause);
            }
        }
        if (auto r = typist.type(password); !r) return r;
        std::this_thread::sleep_for(kHidFieldPause);
        return typist.stroke(0, kHidEnter);
    };
    auto result = sequence();
    // Runs after success and failure alike, and leaves the sequence's own result as the one
    // reported.
    typist.release_held();
    return result;
}

TextResult<void> run_lock_screen_login(const HidOpener& open, std::optional<std::string> username,
                                       std::string password) {
    // The callee takes references, so the strings owned here are not duplicated on the way, and
    // both are wiped whether the result is a success or an error.
    auto result = vhid_lock_screen_login(open, username, password);
    if (username) wipe(*username);
    wipe(password);
    return result;
}

}  // namespace ovra
