#include "host_info/host_info.hpp"
#include "platform/fake/fake_lock_probe.hpp"
#include "platform/hid_device.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ovra {
namespace {

TEST(HostInfo, FixedAnswers) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(build_info().dump(),
                  R"({"build_time":"2026-09-23T17:24:39+08:00","git_commit":"d790543","version":"8.1.0"})");
        EXPECT_EQ(open_login_items_settings(), std::unexpected(std::string("僅支援 macOS")));
    }
    EXPECT_EQ(app_product_name(std::string("ovra_Client")), "ovra_Client");
    EXPECT_EQ(app_product_name(std::nullopt), "ovra Host");
}

TEST(HostInfo, ScreenLockTruthTable) {
    auto present = std::filesystem::temp_directory_path() / ("ovra-vhid-" + std::to_string(::getpid()));
    { std::ofstream create(present); }
    Runtime rt(1, 1);
    platform::FakeLockProbe probe;
    struct Case { bool locked; std::string device; const char* want; };
    const Case cases[] = {
        {true, "/nonexistent/uhid", R"({"locked":true,"platform":"windows","supportsPasswordInjection":false})"},
        {false, present, R"({"locked":false,"platform":"windows","supportsPasswordInjection":true})"},
        {true, present, R"({"locked":true,"platform":"windows","supportsPasswordInjection":true})"},
    };
    for (const auto& c : cases) {
        probe.locked = c.locked;
        auto got = asio::co_spawn(rt.executor(), check_host_screen_locked(rt, probe, c.device), asio::use_future).get();
        EXPECT_EQ(got.dump(), c.want);
    }
    std::filesystem::remove(present);
}

TEST(VirtualHid, OpenFailureNamesTheErrorNumber) {
    auto r = platform::vhid_open("/nonexistent/uhid");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "ovra virtual HID driver is not available (CreateFileW error 2). Install keyrelay-driver and run the "
              "host with access to \\\\.\\ovravhid.");
    EXPECT_FALSE(platform::vhid_available("/nonexistent/uhid"));
}

}  // namespace
}  // namespace ovra
