// The virtual HID keyboard at the uhid wire: a file standing in for the device records every event
// exactly as the kernel would get it; where /dev/uhid can be opened, the created keyboard appears as
// an input device and its key events carry the typed login.
#include "lock_screen/virtual_hid.hpp"
#include "platform/hid_device.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ovra {
namespace {

using platform::HidKeyboardReport;

// Reads whole uhid_event records until a read comes up short, so a trailing partial record is
// dropped, and a file that cannot be opened gives an empty list.
std::vector<uhid_event> read_events(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uhid_event> out;
    uhid_event ev{};
    while (in.read(reinterpret_cast<char*>(&ev), sizeof ev)) out.push_back(ev);
    return out;
}

TEST(UhidKeyboard, EventsOnTheWire) {
    const std::string path = std::filesystem::temp_directory_path() / ("ovra-uhid-" + std::to_string(::getpid()));
    { std::ofstream create(path); }
    ASSERT_TRUE(platform::vhid_available(path));
    ASSERT_TRUE(vhid_lock_screen_login([&] { return platform::vhid_open(path); }, std::nullopt, "Ab1"));
    const auto events = read_events(path);
    std::filesystem::remove(path);

    // One create, five keystrokes (Enter, A, b, 1, Enter) of two reports each, key down then all
    // keys up, and one destroy: 12 events.
    ASSERT_EQ(events.size(), 1 + 2 * 5 + 1u);
    const auto& create = events.front().u.create2;
    EXPECT_EQ(events.front().type, UHID_CREATE2);
    EXPECT_STREQ(reinterpret_cast<const char*>(create.name), "ovra virtual keyboard");
    const auto descriptor = platform::boot_keyboard_descriptor();
    // The size must match before the memcmp below, which reads descriptor.size() bytes from the
    // event.
    ASSERT_EQ(create.rd_size, descriptor.size());
    EXPECT_EQ(std::memcmp(create.rd_data, descriptor.data(), descriptor.size()), 0);

    const HidKeyboardReport up{};
    // Byte 0 holds the modifiers and byte 2 the pressed key: "A" is key 4 with modifier 2 (left
    // Shift), "b" is key 5 with none.
    const std::vector<HidKeyboardReport> want = {
        {0, 0, 40, 0, 0, 0, 0, 0},   up,  // Enter
        {2, 0, 4, 0, 0, 0, 0, 0},    up,  // A
        {0, 0, 5, 0, 0, 0, 0, 0},    up,  // b
        {0, 0, 0x1E, 0, 0, 0, 0, 0}, up,  // 1
        {0, 0, 40, 0, 0, 0, 0, 0},   up,  // Enter
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Event 0 is the create, so report i sits one further on: want[2], A going down, is
        // events[3].
        const auto& ev = events[1 + i];
        EXPECT_EQ(ev.type, UHID_INPUT2) << i;
        ASSERT_EQ(ev.u.input2.size, 8) << i;
        EXPECT_EQ(std::memcmp(ev.u.input2.data, want[i].data(), 8), 0) << i;
    }
    EXPECT_EQ(events.back().type, UHID_DESTROY);
}

// The event node of the input device with this name, from the kernel's list.
std::string event_node_of(const std::string& name) {
    std::ifstream in("/proc/bus/input/devices");
    std::string line, handlers;
    bool match = false;
    while (std::getline(in, line)) {
        // Every name line sets the flag anew, so a handlers line counts only for the device whose
        // name came last before it.
        if (line.starts_with("N: Name=")) match = line == "N: Name=\"" + name + "\"";
        if (match && line.starts_with("H: Handlers=")) {
            // Skips the 12 characters of "H: Handlers="; from "kbd event5" the loop passes over
            // "kbd" and returns "/dev/input/event5".
            std::istringstream words(line.substr(12));
            for (std::string w; words >> w;)
                if (w.starts_with("event")) return "/dev/input/" + w;
        }
    }
    return {};
}

TEST(UhidKeyboard, TheKernelTurnsReportsIntoKeys) {
    {
        const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd < 0) GTEST_SKIP() << "/dev/uhid cannot be opened here (" << std::strerror(errno) << "): the kernel side is not tested";
        ::close(fd);
    }
    auto keyboard = platform::vhid_open("/dev/uhid");
    ASSERT_TRUE(keyboard) << keyboard.error();
    const std::string node = event_node_of("ovra virtual keyboard");
    ASSERT_FALSE(node.empty()) << "the keyboard did not appear in /proc/bus/input/devices";
    // Opened before typing, because an event node delivers only what happens after it was opened.
    const int events = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(events, 0) << node << ": " << std::strerror(errno);
    ASSERT_TRUE(vhid_type_text(**keyboard, "Ab1"));

    std::vector<std::pair<int, int>> keys;  // code, value
    pollfd p{events, POLLIN, 0};
    // Ends at the eighth key event or after five seconds without input, so missing keys fail the
    // comparison below instead of hanging the test.
    while (keys.size() < 8 && ::poll(&p, 1, 5000) > 0) {
        input_event ev{};
        if (::read(events, &ev, sizeof ev) != sizeof ev) break;
        // Other event types, such as the sync event closing each report, are left out.
        if (ev.type == EV_KEY) keys.emplace_back(ev.code, ev.value);
    }
    ::close(events);
    // Shift and A share one report, down and up alike, and the kernel handles modifiers first, so
    // Shift leads both times. Value 1 is a press, 0 a release.
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{KEY_LEFTSHIFT, 1}, {KEY_A, 1}, {KEY_LEFTSHIFT, 0}, {KEY_A, 0},
                                                      {KEY_B, 1}, {KEY_B, 0}, {KEY_1, 1}, {KEY_1, 0}}));
}

}  // namespace
}  // namespace ovra
