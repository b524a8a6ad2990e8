/*
 * Checks the panic log by running a separate probe program, since a panic ends the process it
 * happens in. Each run picks a way to fail by its mode argument and gets a HOME inside a scratch
 * folder. The tests then compare the exit status, the two output streams and the log file on the
 * Desktop.
 */
#include "support/read_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

using ovra::test::read_file;

struct ProbeRun {
    int status;
    std::string out, err;
};

// Runs the probe with HOME set to `home` (unset when empty).
ProbeRun run_probe(const std::string& mode, const fs::path& home, const fs::path& scratch) {
    const std::string env = home.empty() ? "env -u HOME" : "env HOME='" + home.string() + "'";
    const std::string cmd = env + " '" OVRA_PANIC_PROBE "' " + mode + " >'" + (scratch / "out").string() + "' 2>'" +
                            (scratch / "err").string() + "'";
    // std::system returns only when the command has ended, so both output files are complete when
    // they are read.
    const int raw = std::system(cmd.c_str());
    // -1 stands for a shell that did not exit normally, and it cannot be mistaken for the expected
    // 101.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(scratch / "out"), read_file(scratch / "err")};
}

class PanicLog : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ovra-panic-log-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home/Desktop");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(PanicLog, APanicLeavingMainWritesTheLogWithoutItsMessageAndExitsWith101) {
    const auto run = run_probe("main", dir_ / "home", dir_);
    EXPECT_EQ(run.status, 101);
    const std::string log = read_file(dir_ / "home/Desktop/ovra-panic.log");
    EXPECT_EQ(log.rfind("Panic occurred: ", 0), 0u) << log;
    EXPECT_NE(log.find("panic_probe.cpp"), std::string::npos) << "names where the panic was raised";
    EXPECT_NE(log.find("\nBacktrace:\n"), std::string::npos);
    // The first line feed of the log must be the one in front of "Backtrace:", so the description
    // cannot span lines.
    EXPECT_EQ(log.find('\n'), log.find("\nBacktrace:\n")) << "the description is one line";
    EXPECT_NE(log.back(), '\n');
    EXPECT_EQ(log.find("SECRET123"), std::string::npos);
    // Standard error is the log plus a line feed, so the check for the panic's message covers
    // both.
    EXPECT_EQ(run.err, log + "\n");
}

TEST_F(PanicLog, ATaskPanicEndsOnlyItsTaskAndTheLogKeepsTheLatestPanic) {
    const auto run = run_probe("task-main", dir_ / "home", dir_);
    EXPECT_EQ(run.status, 101);
    // The probe prints this between its two panics, so it shows that the first one did not end the
    // process.
    EXPECT_EQ(run.out, "still running\n");
    const std::string log = read_file(dir_ / "home/Desktop/ovra-panic.log");
    // Standard error has both panics; the file only the second, whole.
    const auto first = run.err.find("Panic occurred: ");
    // With no first match, npos + 1 wraps to 0, the search finds nothing again, and the ASSERT
    // below stops the test.
    const auto second = run.err.find("Panic occurred: ", first + 1);
    ASSERT_NE(second, std::string::npos) << run.err;
    // Equality with the tail shows that the file was replaced, not appended to.
    EXPECT_EQ(run.err.substr(second), log + "\n");
}

TEST_F(PanicLog, StackOverflowsAndAbortsOnEveryThreadWriteTheLogAndExitWith101) {
    for (const char* mode : {"overflow-main", "overflow-engine", "overflow-blocking", "abort"}) {
        // Without this, the log of the mode before could pass for the one expected now.
        fs::remove(dir_ / "home/Desktop/ovra-panic.log");
        const auto run = run_probe(mode, dir_ / "home", dir_);
        // In the two worker modes main sleeps for a minute and would then return 0, so 101 has to
        // come from the panic handling.
        EXPECT_EQ(run.status, 101) << mode;
        const std::string log = read_file(dir_ / "home/Desktop/ovra-panic.log");
        EXPECT_EQ(log.rfind("Panic occurred: ", 0), 0u) << mode << ": " << log;
        EXPECT_NE(log.find("\nBacktrace:\n"), std::string::npos) << mode;
        EXPECT_EQ(run.err, log + "\n") << mode;
    }
}

TEST_F(PanicLog, WithoutHomeOrDesktopOnlyStandardErrorHasTheText) {
    fs::remove_all(dir_ / "home/Desktop");
    auto run = run_probe("main", dir_ / "home", dir_);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err.rfind("Panic occurred: ", 0), 0u);
    // The log must not create the Desktop folder for itself.
    EXPECT_FALSE(fs::exists(dir_ / "home/Desktop"));

    // The empty path makes run_probe remove HOME from the probe's environment altogether.
    run = run_probe("main", "", dir_);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err.rfind("Panic occurred: ", 0), 0u);
}

}  // namespace
