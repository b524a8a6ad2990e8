// A component CI provides that is missing fails the test in CI (CI=true), naming it, and skips it
// elsewhere.
#include "support/components.hpp"

#include <gtest/gtest-spi.h>

#include <optional>
#include <string>

namespace {

// Kept apart from the test body because GoogleTest's fatal failures and skips return from the
// function they are in; here that ends this call alone, and the loop goes on to inspect the
// result.
void needs_an_x_server() { OVRA_REQUIRE(false, "no X server (" << 0 << ")"); }

TEST(Components, AMissingComponentFailsInCIAndSkipsElsewhere) {
    const char* old = std::getenv("CI");
    // Copied, since the text getenv points to may not survive the setenv calls below.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    struct Case {
        const char* ci;  // nullptr: unset
        testing::TestPartResult::Type want;
        const char* message;
    };
    const Case cases[] = {
        {"true", testing::TestPartResult::kFatalFailure, "missing although CI provides it: no X server (0)"},
        {nullptr, testing::TestPartResult::kSkip, "no X server (0)"},
        {"false", testing::TestPartResult::kSkip, "no X server (0)"},
    };
    for (const auto& c : cases) {
        if (c.ci) ::setenv("CI", c.ci, 1);
        else ::unsetenv("CI");
        testing::TestPartResultArray results;
        {
            // Catches the result instead of failing or skipping this test. The inner block ends
            // its life before the checks, which must report for real.
            testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            needs_an_x_server();
        }
        ASSERT_EQ(results.size(), 1) << (c.ci ? c.ci : "unset");
        EXPECT_EQ(results.GetTestPartResult(0).type(), c.want) << (c.ci ? c.ci : "unset");
        EXPECT_TRUE(std::string(results.GetTestPartResult(0).message()).ends_with(c.message))
            << results.GetTestPartResult(0).message();
    }
    // A CI that was unset goes back to unset, not to empty.
    if (saved) ::setenv("CI", saved->c_str(), 1);
    else ::unsetenv("CI");
}

}  // namespace
