// The virtual-display driver reached through a device file: one record per request, written in one
// write() call: the control code (u32 little-endian) followed by the request's input bytes.
#include "platform/display_driver.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ovra::platform {
namespace {

class DeviceFileDisplayDriver final : public DisplayDriver {
public:
    explicit DeviceFileDisplayDriver(std::string path) : path_(std::move(path)) {}

    DriverOutcome control(std::uint32_t code, std::span<const std::uint8_t> input) override {
        if (path_.empty()) return DriverOutcome::OpenFailed;
        // O_APPEND keeps every record when the "device" is a plain file (a recorder).
        UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY));
        if (!fd) return DriverOutcome::OpenFailed;
        std::vector<std::uint8_t> record;
        record.reserve(4 + input.size());
        for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<std::uint8_t>(code >> shift));
        record.insert(record.end(), input.begin(), input.end());
        ssize_t n;
        do {
            n = ::write(fd.get(), record.data(), record.size());
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(record.size()) ? DriverOutcome::Accepted : DriverOutcome::Rejected;
    }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<DisplayDriver> make_device_file_display_driver(std::string path) {
    return std::make_unique<DeviceFileDisplayDriver>(std::move(path));
}

std::string display_driver_device_setting() {
    const char* v = std::getenv("OVRA_DISPLAY_DRIVER_DEVICE");
    return v ? v : "";
}

}  // namespace ovra::platform
