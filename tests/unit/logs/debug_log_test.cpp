/*
 * Checks where debug_log writes its lines and that it keeps them whole. The folder comes from HOME
 * or USERPROFILE, which belong to the whole process, so the fixture saves and clears both before a
 * test and restores them afterwards. Tests point them at a scratch folder, capture standard error
 * around the calls and compare it or the file with the expected form.
 */
#include "engine/debug_log.hpp"

#include "support/read_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace ovra {
namespace {

namespace fs = std::filesystem;

using ovra::test::read_file;

class DebugLog : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"HOME", "USERPROFILE"}) {
            // The value is copied before unsetenv, because the pointer from getenv need not stay
            // valid after the environment changes.
            if (const char* s = std::getenv(v)) saved_.emplace_back(v, s);
            unsetenv(v);
        }
        dir_ = fs::temp_directory_path() / ("ovra-debug-log-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "profile");
    }
    void TearDown() override {
        // Clearing first also removes what a test set for a variable that had no value before and
        // so has no entry in saved_.
        unsetenv("HOME");
        unsetenv("USERPROFILE");
        for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DebugLog, FolderIsHomeElseUserprofileAndNeverCreated) {
    struct Case {
        const char* home;     // relative to dir_; nullptr: unset; "": set to an empty value
        const char* profile;  // likewise
        const char* expected_file;  // relative to dir_, or nullptr for standard error only
    };
    // The "missing" row shows that a HOME that is set but does not exist still wins: there is no
    // fallback to USERPROFILE.
    const std::vector<Case> cases = {
        {"home", "profile", "home/ovra-debug.log"},
        {nullptr, "profile", "profile/ovra-debug.log"},
        {"", "profile", "profile/ovra-debug.log"},  // empty counts as unset, not as the root folder
        {"", "", nullptr},
        {"missing", "profile", nullptr},
        {nullptr, nullptr, nullptr},
    };
    // A null value leaves the variable unset, which relies on the unsetenv calls made for each
    // case.
    const auto set = [&](const char* variable, const char* value) {
        if (value) setenv(variable, *value ? (dir_ / value).c_str() : "", 1);
    };
    for (const auto& c : cases) {
        // Files left by the case before would hide a missing write or look like an unwanted one.
        fs::remove(dir_ / "home/ovra-debug.log");
        fs::remove(dir_ / "profile/ovra-debug.log");
        unsetenv("HOME");
        unsetenv("USERPROFILE");
        set("HOME", c.home);
        set("USERPROFILE", c.profile);

        testing::internal::CaptureStderr();
        debug_log("PEERBUILD", "step 1");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[[1-9][0-9]*\] \[PEERBUILD\] step 1\n)"))) << err;

        if (c.expected_file) {
            // Comparing with the captured text proves that both places get the same line, down to
            // the number in front.
            EXPECT_EQ(read_file(dir_ / c.expected_file), err);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "home/ovra-debug.log"));
            EXPECT_FALSE(fs::exists(dir_ / "profile/ovra-debug.log"));
        }
        EXPECT_FALSE(fs::exists(dir_ / "missing"));
    }
}

TEST_F(DebugLog, EmptyTagAndLineFeedsInTheMessageAreKeptUnchanged) {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    testing::internal::CaptureStderr();
    debug_log("", "a\nb");
    // The captured text is dropped; capturing only keeps it out of the test's own output.
    testing::internal::GetCapturedStderr();
    const std::string text = read_file(dir_ / "home/ovra-debug.log");
    // The line feed is not escaped, so one message can take up two lines of the file.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[0-9]+\] \[\] a\nb\n)"))) << text;
}

TEST_F(DebugLog, LinesFromManyThreadsNeverInterleaveInTheFile) {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    constexpr int kThreads = 8, kLines = 1000;
    testing::internal::CaptureStderr();
    {
        // Leaving this block joins the jthreads, so all lines are written before the file is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    debug_log("T" + std::to_string(t), std::string(100, char('a' + t)) + " " + std::to_string(i));
            });
        }
    }
    testing::internal::GetCapturedStderr();

    std::istringstream in(read_file(dir_ / "home/ovra-debug.log"));
    // \2{99} asks for 99 repeats of the captured letter, 100 in all, so a piece of another
    // thread's line breaks the match.
    const std::regex line_form(R"(\[[0-9]+\] \[T([0-7])\] ([a-h])\2{99} ([0-9]+))");
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
        const int t = std::stoi(m[1]);
        // Tag and letter come from the same thread number: T3 must carry 'd'.
        EXPECT_EQ(m[2].str()[0], char('a' + t));
        EXPECT_EQ(std::stoi(m[3]), next[t]++);  // each thread's lines in its own order
    }
    // 8 threads with 1000 lines each make 8000, so a lost line fails here even if the others are
    // well formed.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ovra
