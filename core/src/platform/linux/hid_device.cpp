// uhid back-end of the virtual HID keyboard: UHID_CREATE2 with the boot keyboard descriptor, one
// UHID_INPUT2 per report, UHID_DESTROY when the handle goes. Events the kernel sends back (start,
// open, LED output reports) are read and dropped so that its queue never fills. A node that is not a
// character device (a file or pipe standing in for the device) gets the same events without waiting.
#include "platform/hid_device.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ovra::platform {
namespace {

// The boot keyboard of the HID specification: modifier byte, reserved byte, six key usages in;
// five LEDs out.
constexpr std::uint8_t kBootKeyboard[] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // Generic Desktop, Keyboard, Application collection
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,  // Key codes 224-231 (modifiers), 0..1
    0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  //   8 x 1 bit, input data variable
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              //   1 x 8 bits reserved, input constant
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,  //   5 x 1 bit LEDs 1-5
    0x29, 0x05, 0x91, 0x02,                          //   output data variable
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              //   3 bits padding, output constant
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,  //   6 x 8 bits, 0..101
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,  //   key codes 0-101, input data array
    0xC0,                                            // End collection
};

constexpr auto kSettleAfterOpen = std::chrono::milliseconds(20);

std::string unavailable(int error) {
    return "ovra virtual HID driver is not available (CreateFileW error " + std::to_string(error) +
           "). Install keyrelay-driver and run the host with access to \\\\.\\ovravhid.";
}

int write_event(int fd, const uhid_event& ev) {
    const auto* p = reinterpret_cast<const char*>(&ev);
    const ssize_t n = ::write(fd, p, sizeof ev);
    if (n == static_cast<ssize_t>(sizeof ev)) return 0;
    return n < 0 ? errno : EIO;
}

class UhidKeyboard final : public HidKeyboard {
public:
    UhidKeyboard(UniqueFd fd, bool kernel_device) : fd_(std::move(fd)), kernel_device_(kernel_device) {}
    ~UhidKeyboard() override {
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        (void)write_event(fd_.get(), ev);
    }

    int create() {
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), "ovra virtual keyboard", sizeof ev.u.create2.name - 1);
        ev.u.create2.rd_size = sizeof kBootKeyboard;
        ev.u.create2.bus = 0x06;  // BUS_VIRTUAL
        std::memcpy(ev.u.create2.rd_data, kBootKeyboard, sizeof kBootKeyboard);
        if (const int e = write_event(fd_.get(), ev); e != 0) return e;
        if (kernel_device_) wait_for_consumer();
        return 0;
    }

    int write_report(const HidKeyboardReport& report) override {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = static_cast<__u16>(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        const int e = write_event(fd_.get(), ev);
        if (kernel_device_) drain(std::chrono::milliseconds(0));
        return e;
    }

private:
    // Reads what the kernel sends; true once UHID_OPEN arrived.
    bool drain(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
            uhid_event ev{};
            if (::read(fd_.get(), &ev, sizeof ev) <= 0) return false;
            if (ev.type == UHID_OPEN) return true;
        }
    }

    void wait_for_consumer() {
        if (drain(kHidConsumerWait)) std::this_thread::sleep_for(kSettleAfterOpen);
    }

    UniqueFd fd_;
    bool kernel_device_;
};

}  // namespace

std::string hid_device_setting() {
    const char* v = std::getenv("OVRA_HID_DEVICE");
    return v && *v ? v : "/dev/uhid";
}

std::span<const std::uint8_t> boot_keyboard_descriptor() { return kBootKeyboard; }

TextResult<std::unique_ptr<HidKeyboard>> vhid_open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(unavailable(errno));
    struct stat st{};
    const bool kernel_device = ::fstat(fd.get(), &st) == 0 && S_ISCHR(st.st_mode);
    auto keyboard = std::make_unique<UhidKeyboard>(std::move(fd), kernel_device);
    if (const int e = keyboard->create(); e != 0) return std::unexpected(unavailable(e));
    return std::unique_ptr<HidKeyboard>(std::move(keyboard));
}

bool vhid_available(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    return static_cast<bool>(fd);
}

}  // namespace ovra::platform
