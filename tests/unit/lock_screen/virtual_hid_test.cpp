/*
 * Checks how text and whole logins turn into keyboard reports, using a fake device that records
 * the accepted reports with their times. Typing a character is a press report followed by an
 * all-zero release, so expected lists come in pairs and even indexes are presses. A login opens
 * the device through the given opener, wakes the prompt with Enter, types an optional user name
 * and Tab, then the password and a last Enter. Tests set refuse_report to make one report fail and
 * then look at what was still written.
 */
#include "lock_screen/virtual_hid.hpp"
#include "platform/fake/fake_hid_keyboard.hpp"
#include "platform/hid_device.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ovra {
namespace {

using namespace std::chrono_literals;
using platform::FakeHidKeyboard;
using platform::HidKeyboardReport;
using Reports = std::vector<HidKeyboardReport>;

// All bytes zero means no modifier and no key held, which releases whatever was down.
constexpr HidKeyboardReport kUp{};
// Boot keyboard layout: modifiers first, a reserved zero byte, then six key slots, of which only
// the first is used.
HidKeyboardReport down(std::uint8_t modifiers, std::uint8_t usage) { return {modifiers, 0, usage, 0, 0, 0, 0, 0}; }

const std::string kNoDevice =
    "ovra virtual HID driver is not available (CreateFileW error 2). Install keyrelay-driver and run the host with "
    "access to \\\\.\\ovravhid.";
std::string unsupported(const char* literal) {
    return std::string("Character ") + literal +
           " cannot be sent through the stable Windows lock-screen HID backend. Use only A-Z, a-z, and 0-9 for "
           "unattended Windows lock-screen credentials.";
}

TEST(VirtualHid, TypesTheBootKeyboardReports) {
    FakeHidKeyboard fake;
    auto keyboard = fake.opener()();
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(vhid_type_text(**keyboard, "Ab1"));
    // 'A' and 'b' are neighbouring usages, 0x04 and 0x05; only the capital carries the 0x02
    // modifier.
    EXPECT_EQ(fake.reports(), (Reports{down(0x02, 0x04), kUp, down(0, 0x05), kUp, down(0, 0x1E), kUp}));

    FakeHidKeyboard other;
    keyboard = other.opener()();
    ASSERT_TRUE(vhid_type_text(**keyboard, "z0\t\n\r9Z"));
    // Line feed and carriage return both become usage 40, and 'z' and 'Z' share usage 29,
    // differing only in the modifier.
    EXPECT_EQ(other.reports(), (Reports{down(0, 29), kUp, down(0, 39), kUp, down(0, 43), kUp, down(0, 40), kUp,
                                        down(0, 40), kUp, down(0, 38), kUp, down(0x02, 29), kUp}));
    const auto w = other.written();
    // Only a lower bound is checked, so a slow machine cannot fail the test. It holds between
    // press and release as well as between keys.
    for (std::size_t i = 1; i < w.size(); ++i) EXPECT_GE(w[i].at - w[i - 1].at, 28ms) << i;
    EXPECT_TRUE(vhid_type_text(**keyboard, ""));
}

TEST(VirtualHid, StopsAtTheFirstCharacterItCannotType) {
    struct Case {
        const char* text;
        const char* literal;
        std::size_t typed;
    };
    // The first literal is split because "\xA9c" would be read as one longer hex escape. Its two
    // bytes form one character, which the error must show whole.
    const Case cases[] = {
        {"ab\xC3\xA9" "c", "'é'", 2}, {" bob", "' '", 0},     {"x'", "'\\''", 1},
        {"x\\", "'\\\\'", 1},         {"\"", "'\"'", 0},       {"a\x01", "'\\u{1}'", 1},
        {"e\xCC\x81", "'\\u{301}'", 1},  // a combining accent shows escaped
    };
    for (const auto& c : cases) {
        FakeHidKeyboard fake;
        auto keyboard = fake.opener()();
        EXPECT_EQ(vhid_type_text(**keyboard, c.text), std::unexpected(unsupported(c.literal))) << c.text;
        // Text is not checked up front: "abéc" has typed 'a' and 'b', four reports, before it
        // fails.
        EXPECT_EQ(fake.reports().size(), 2 * c.typed) << c.text;
    }
}

TEST(VirtualHid, ARefusedReportEndsTheStroke) {
    FakeHidKeyboard fake;
    // The index counts from zero, so this refuses the very first press.
    fake.refuse_report = 0;
    auto keyboard = fake.opener()();
    EXPECT_EQ(vhid_send_key(**keyboard, 0, 40), std::unexpected(std::string("ovra virtual HID report rejected (DeviceIoControl error 5)")));
    EXPECT_TRUE(fake.reports().empty()) << "no release after a refused press";
}

TEST(VirtualHid, LoginSequenceAndTiming) {
    FakeHidKeyboard fake;
    ASSERT_TRUE(vhid_lock_screen_login(fake.opener(), std::string("u"), "p"));
    EXPECT_EQ(fake.reports(), (Reports{down(0, 40), kUp, down(0, 0x18), kUp, down(0, 43), kUp, down(0, 0x13), kUp,
                                       down(0, 40), kUp}));
    const auto w = fake.written();
    // Index 1 is the release of Enter and index 2 the press of 'u', so the usual 28 ms gap and the
    // 500 ms pause add up to 528 ms.
    EXPECT_GE(w[2].at - w[1].at, 28ms + 500ms) << "Enter wakes the prompt";
    EXPECT_GE(w[6].at - w[5].at, 28ms + 100ms) << "after the user name's Tab";
    EXPECT_GE(w[8].at - w[7].at, 28ms + 100ms) << "before the final Enter";
    EXPECT_EQ(fake.opens(), 1);
    EXPECT_EQ(fake.closes(), 1);
}

TEST(VirtualHid, BlankOrAbsentUserNamesAreSkipped) {
    // A name of blanks only acts like no name: neither it nor its Tab is typed, and the password
    // follows the first Enter.
    for (const std::optional<std::string>& user : {std::optional<std::string>{}, std::optional<std::string>("  \t")}) {
        FakeHidKeyboard fake;
        ASSERT_TRUE(vhid_lock_screen_login(fake.opener(), user, "P1"));
        EXPECT_EQ(fake.reports(),
                  (Reports{down(0, 40), kUp, down(0x02, 0x13), kUp, down(0, 0x1E), kUp, down(0, 40), kUp}));
    }
    FakeHidKeyboard fake;
    // A name with other characters is not trimmed, so its leading space is refused. The waking
    // Enter has gone out by then, and the device is still closed.
    EXPECT_EQ(vhid_lock_screen_login(fake.opener(), std::string(" bob"), "pw"), std::unexpected(unsupported("' '")));
    EXPECT_EQ(fake.reports(), (Reports{down(0, 40), kUp}));
    EXPECT_EQ(fake.closes(), 1);
}

TEST(VirtualHid, NoDeviceFailsBeforeAnyKey) {
    EXPECT_FALSE(platform::vhid_available("/nonexistent/uhid"));
    auto open_missing = [] { return platform::vhid_open("/nonexistent/uhid"); };
    EXPECT_EQ(vhid_lock_screen_login(open_missing, std::string("user"), "pw"), std::unexpected(kNoDevice));
}

TEST(VirtualHid, AKeyWhoseReleaseWasRefusedGetsOneMoreRelease) {
    FakeHidKeyboard fake;
    fake.refuse_report = 1;  // the release of the first Enter
    EXPECT_EQ(vhid_lock_screen_login(fake.opener(), std::nullopt, "pw"),
              std::unexpected(std::string("ovra virtual HID report rejected (DeviceIoControl error 5)")));
    // The refused release is not recorded, so the kUp here is the extra one. It keeps Enter from
    // staying held down, and no password key follows.
    EXPECT_EQ(fake.reports(), (Reports{down(0, 40), kUp}));
    EXPECT_EQ(fake.closes(), 1);
}

TEST(VirtualHid, LoginsRunOneAtATime) {
    FakeHidKeyboard fake;
    std::thread a([&] { (void)vhid_lock_screen_login(fake.opener(), std::nullopt, "aaaa"); });
    std::thread b([&] { (void)vhid_lock_screen_login(fake.opener(), std::nullopt, "bbbb"); });
    a.join();
    b.join();
    const auto r = fake.reports();
    // Six keys of two reports make 12 per login, 24 for both.
    ASSERT_EQ(r.size(), 24u);
    // Each login's reports are contiguous: Enter, four letters, Enter.
    for (std::size_t start : {0u, 12u}) {
        EXPECT_EQ(r[start], down(0, 40));
        // Either thread may go first, so the letters are compared with the first one of their own
        // block, not with a fixed letter.
        for (std::size_t i = 2; i < 10; i += 2) EXPECT_EQ(r[start + i], r[start + 2]);
        EXPECT_EQ(r[start + 10], down(0, 40));
    }
}

}  // namespace
}  // namespace ovra
