/*
 * Checks what the host reports about itself: its build, product name, screen lock state and
 * virtual HID driver. The expected commit is not written down but asked of git through a shell,
 * and the CMake script that records it is run against a small repository made for the purpose. The
 * build must define the source folder, the CMake program and the script's path as macros, and git
 * must be installed. Temporary paths carry the process id so that runs at the same time stay
 * apart.
 */
#include "host_info/host_info.hpp"
#include "platform/fake/fake_lock_probe.hpp"
#include "platform/hid_device.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace ovra {
namespace {

// What a shell prints for `command` (its standard output, trailing line feeds removed).
std::string shell(const std::string& command) {
    // Lines longer than the buffer arrive in several parts and are joined again. A command that
    // prints nothing, or can't be started, gives an empty string.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The abbreviated id of the commit checked out in `dir`, as git tells it.
std::string head_of(const std::filesystem::path& dir) {
    // The path stands in single quotes, so it must not contain one itself. Outside a checkout the
    // result is empty, as git's complaint is thrown away.
    return shell("git -C '" + dir.string() + "' rev-parse --short=7 HEAD 2>/dev/null");
}

TEST(HostInfo, FixedAnswers) {
    // True only when the source folder is itself the top of a checkout; inside another project's
    // repository git names a different top, and "unknown" is expected. The path is made canonical
    // because git prints it with symbolic links resolved.
    const bool checkout = shell("git -C '" OVRA_SOURCE_DIR "' rev-parse --show-toplevel 2>/dev/null") ==
                          std::filesystem::canonical(OVRA_SOURCE_DIR).string();
    const std::string commit = checkout ? head_of(OVRA_SOURCE_DIR) : "unknown";
    // Asks twice, so an answer that changes after the first call would fail.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(build_info().dump(),
                  R"({"build_time":"2026-09-23T17:24:39+08:00","git_commit":")" + commit + R"(","version":"8.1.0"})")
            << "the commit of the source this was built from (rebuild after a commit)";
        EXPECT_EQ(open_login_items_settings(), std::unexpected(std::string("僅支援 macOS")));
    }
    EXPECT_EQ(app_product_name(std::string("ovra_Client")), "ovra_Client");
    EXPECT_EQ(app_product_name(std::nullopt), "ovra Host");
}

TEST(HostInfo, TheBuildsCommitFollowsTheCheckoutAndIsRewrittenOnlyWhenItChanges) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("ovra-build-commit-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir / "src/sub");
    const fs::path out = dir / "build_commit.cpp";
    // Runs the script as the build would and returns the commit it wrote. CMake needs the -D
    // settings before -P. An empty `fixed` leaves the choice to the checkout.
    const auto write = [&](const fs::path& source, const std::string& fixed = "") {
        const std::string cmd = "'" OVRA_CMAKE "' -DSOURCE_DIR='" + source.string() + "' -DOUTPUT='" + out.string() +
                                "' -DFIXED='" + fixed + "' -P '" OVRA_BUILD_COMMIT_SCRIPT "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto start = text.find("kGitCommit = \"");
        // The marker with its opening quote is 14 characters long, so the commit runs from there
        // to the next quote. Without the marker the whole text is returned, so a failure shows it.
        return start == std::string::npos ? text : text.substr(start + 14, text.find('"', start + 14) - start - 14);
    };
    const auto commit = [&](const std::string& message) {
        // Name and mail are given on the command line so that this works without any git settings,
        // and an empty commit needs no files.
        shell("cd '" + (dir / "src").string() + "' && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m " +
              message);
        return head_of(dir / "src");
    };

    EXPECT_EQ(write(dir / "src"), "unknown");  // not a checkout
    shell("git init -q '" + (dir / "src").string() + "'");
    const std::string first = commit("one");
    // An empty id would mean that git failed, which makes the checks below pointless.
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(write(dir / "src"), first);
    // A newer time on the file would make the build compile it again, so the second run must not
    // touch it.
    const auto written = fs::last_write_time(out);
    EXPECT_EQ(write(dir / "src"), first);
    EXPECT_EQ(fs::last_write_time(out), written) << "an unchanged commit leaves the file alone";
    const std::string second = commit("two");
    EXPECT_NE(second, first);
    EXPECT_EQ(write(dir / "src"), second);
    EXPECT_EQ(write(dir / "src/sub"), "unknown");  // inside someone else's checkout
    // A fixed commit wins over the one in the checkout.
    EXPECT_EQ(write(dir / "src", "1a2b3c4"), "1a2b3c4");
    fs::remove_all(dir);
}

TEST(HostInfo, ScreenLockTruthTable) {
    // An ordinary empty file stands in for the device, since the answer depends only on the path
    // given. The rows show that the lock state and the device's presence are reported
    // independently.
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
        // The check is a coroutine on the runtime, and get() waits for it, so the probe isn't
        // changed while a check is running.
        auto got = asio::co_spawn(rt.executor(), check_host_screen_locked(rt, probe, c.device), asio::use_future).get();
        EXPECT_EQ(got.dump(), c.want);
    }
    std::filesystem::remove(present);
}

TEST(VirtualHid, OpenFailureNamesTheErrorNumber) {
    auto r = platform::vhid_open("/nonexistent/uhid");
    // Reading the error of a result that holds a value is undefined, hence the ASSERT. The 2 in
    // the text is ENOENT, which a missing path gives.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "ovra virtual HID driver is not available (CreateFileW error 2). Install keyrelay-driver and run the "
              "host with access to \\\\.\\ovravhid.");
    EXPECT_FALSE(platform::vhid_available("/nonexistent/uhid"));
}

}  // namespace
}  // namespace ovra
