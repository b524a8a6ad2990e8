/*
 * Pins the bytes sent to the virtual display driver and the text the plug and unplug commands
 * return. The fake driver keeps each request and answers with a settable outcome, which lets the
 * commands be checked on success and failure. The device file driver is run against real paths,
 * and the bytes it writes are read back.
 */
#include "platform/fake/fake_display_driver.hpp"
#include "privacy/virtual_display.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovra {
namespace {

using platform::DriverOutcome;
using Bytes = std::vector<std::uint8_t>;

TEST(VirtualDisplay, RequestEncodings) {
    platform::FakeDisplayDriver driver;
    ASSERT_TRUE(idd_plug_monitor(driver, 1, 1920, 1080, 144));
    ASSERT_TRUE(idd_unplug_monitor(driver, 1));
    auto reqs = driver.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code, 0x222004u);
    // The input is four 32-bit little-endian numbers in argument order: 1920 is 0x0780 and goes
    // out as 80 07 00 00, 1080 is 0x0438 and 144 is 0x90.
    EXPECT_EQ(reqs[0].input, (Bytes{0x01, 0, 0, 0, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x90, 0, 0, 0}));
    EXPECT_EQ(reqs[1].code, 0x222008u);
    EXPECT_EQ(reqs[1].input, (Bytes{0x01, 0, 0, 0}));
}

TEST(VirtualDisplay, CommandResultsAndErrors) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    platform::FakeDisplayDriver driver;
    EXPECT_EQ(plug_virtual_monitor(driver, 0, 0, 0, 0), "plug_success|0|0|0|0");
    EXPECT_EQ(plug_virtual_monitor(driver, max, max, max, max),
              "plug_success|4294967295|4294967295|4294967295|4294967295");
    // Index 1 is the second plug; the largest value in each field must fill all 16 bytes, with
    // nothing clipped.
    EXPECT_EQ(driver.requests()[1].input, Bytes(16, 0xFF));
    EXPECT_EQ(unplug_virtual_monitor(driver, 7), "unplug_success|7");

    driver.outcome = DriverOutcome::OpenFailed;
    EXPECT_EQ(plug_virtual_monitor(driver, 1, 2, 3, 4),
              std::unexpected(std::string(
                  "系統層級錯誤: 無法連接虛擬顯示卡驅動。請確認 IDD 驅動是否已安裝且正常運作。")));
    EXPECT_EQ(unplug_virtual_monitor(driver, 1), std::unexpected(std::string("系統層級錯誤: 無法連接虛擬顯示卡驅動")));
    driver.outcome = DriverOutcome::Rejected;
    EXPECT_EQ(plug_virtual_monitor(driver, 1, 2, 3, 4),
              std::unexpected(std::string("系統層級錯誤: IDD 驅動拒絕了插入虛擬螢幕的 IOCTL 請求")));
    EXPECT_EQ(unplug_virtual_monitor(driver, 1),
              std::unexpected(std::string("系統層級錯誤: IDD 驅動拒絕了拔除虛擬螢幕的 IOCTL 請求")));
}

// The Linux back-end: a device file receives one record (code, then input) per request.
TEST(DeviceFileDisplayDriver, WritesOneRecordPerRequest) {
    auto path = std::filesystem::temp_directory_path() / ("ovra-idd-" + std::to_string(::getpid()));
    { std::ofstream create(path); }
    auto driver = platform::make_device_file_display_driver(path);
    EXPECT_EQ(plug_virtual_monitor(*driver, 1, 1920, 1080, 144), "plug_success|1|1920|1080|144");
    EXPECT_EQ(unplug_virtual_monitor(*driver, 1), "unplug_success|1");
    // The driver object still exists here, so its records must reach the file without waiting for
    // its destruction.
    std::ifstream in(path, std::ios::binary);
    Bytes got{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    // Each record opens with the code in little-endian order, 0x222004 as 04 20 22 00, and its
    // input follows with no length or separator.
    Bytes want{0x04, 0x20, 0x22, 0x00, 0x01, 0, 0, 0, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x90, 0, 0, 0,
               0x08, 0x20, 0x22, 0x00, 0x01, 0, 0, 0};
    EXPECT_EQ(got, want);
}

TEST(DeviceFileDisplayDriver, AbsentOrRefusingDevice) {
    const std::uint8_t input[4] = {};
    struct Case { std::string path; DriverOutcome want; };
    // An empty path, a missing file and a directory fail when opened, while /dev/full opens and
    // then refuses the write for lack of space.
    for (const auto& c : {Case{"", DriverOutcome::OpenFailed}, Case{"/nonexistent/ovra-idd", DriverOutcome::OpenFailed},
                          Case{"/", DriverOutcome::OpenFailed}, Case{"/dev/full", DriverOutcome::Rejected}})
        EXPECT_EQ(platform::make_device_file_display_driver(c.path)->control(0x222008, input), c.want) << c.path;
}

}  // namespace
}  // namespace ovra
