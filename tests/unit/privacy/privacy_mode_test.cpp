/*
 * Switches privacy mode on and off against a fake display driver and a fake mask. The point is the
 * order of the two: the driver is asked first and the mask follows, which the shared log proves by
 * noting how many driver requests had been made at each mask step. Driver errors are swallowed,
 * whereas a mask that can't be built makes the switch fail.
 */
#include "platform/fake/fake_display_driver.hpp"
#include "privacy/privacy_mode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace ovra {
namespace {

using platform::DriverOutcome;

// A mask that exists or not, can be made to fail, and logs every step with the driver's requests.
class FakeMask final : public PrivacyMask {
public:
    // Keeps references to the driver and the log, so both must outlive the mask.
    explicit FakeMask(platform::FakeDisplayDriver& d, std::vector<std::string>& log) : driver_(d), log_(log) {}
    bool exists = false;
    std::optional<std::string> build_error;
    int builds = 0;

    Task<TextResult<void>> open_if_absent() override {
        // Logged before any early return, so a call that builds nothing still shows up.
        log_.push_back("open after " + std::to_string(driver_.requests().size()) + " requests");
        // An existing mask counts as success and is checked before build_error, so that error
        // concerns new masks only.
        if (exists) co_return TextResult<void>{};
        if (build_error) co_return std::unexpected(*build_error);
        ++builds;
        exists = true;
        co_return TextResult<void>{};
    }
    Task<void> close_if_present() override {
        log_.push_back("close after " + std::to_string(driver_.requests().size()) + " requests");
        exists = false;
        co_return;
    }

private:
    platform::FakeDisplayDriver& driver_;
    std::vector<std::string>& log_;
};

class PrivacyModeTest : public ::testing::Test {
protected:
    // Runs one switch to its end on an io_context of its own; state carries over between calls
    // through the fixture's driver and mask.
    TextResult<std::string> toggle(bool enable) {
        asio::io_context io;
        auto f = asio::co_spawn(io, toggle_privacy_mode(driver, mask, enable), asio::use_future);
        io.run();
        return f.get();
    }
    platform::FakeDisplayDriver driver;
    std::vector<std::string> log;
    // Declared last because it is built from the two members above.
    FakeMask mask{driver, log};
};

TEST_F(PrivacyModeTest, EnableTwiceKeepsOneMaskAndPlugsTwice) {
    EXPECT_EQ(toggle(true), "privacy_mode_enabled");
    EXPECT_EQ(toggle(true), "privacy_mode_enabled");
    // The second call finds the mask already there, though the driver still receives a second plug
    // request with the same content.
    EXPECT_EQ(mask.builds, 1);
    auto reqs = driver.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (auto& r : reqs) {
        EXPECT_EQ(r.code, 0x222004u);
        EXPECT_EQ(r.input, (std::vector<std::uint8_t>{1, 0, 0, 0, 0x80, 7, 0, 0, 0x38, 4, 0, 0, 0x90, 0, 0, 0}));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"open after 1 requests", "open after 2 requests"}));  // plug first
}

TEST_F(PrivacyModeTest, DisableUnplugsThenClosesEvenWhenOff) {
    EXPECT_EQ(toggle(false), "privacy_mode_disabled");
    ASSERT_EQ(driver.requests().size(), 1u);
    EXPECT_EQ(driver.requests()[0].code, 0x222008u);
    // One request had already been made when the mask was closed, so the unplug came first. The
    // close is called even though no mask was open.
    EXPECT_EQ(log, (std::vector<std::string>{"close after 1 requests"}));
}

TEST_F(PrivacyModeTest, DriverErrorsAreIgnored) {
    // The driver is made to fail in two ways; in both the mask still opens and closes, and nothing
    // is printed.
    for (auto outcome : {DriverOutcome::OpenFailed, DriverOutcome::Rejected}) {
        driver.outcome = outcome;
        testing::internal::CaptureStdout();
        EXPECT_EQ(toggle(true), "privacy_mode_enabled");
        EXPECT_TRUE(mask.exists);
        EXPECT_EQ(toggle(false), "privacy_mode_disabled");
        EXPECT_FALSE(mask.exists);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(mask.builds, 2);  // enable, disable, enable builds a new mask
}

TEST_F(PrivacyModeTest, MaskThatCannotBeBuiltRejects) {
    // The driver works here, so the mask is the sole cause of the failure.
    mask.build_error = "window label `privacy-mask` already exists";
    testing::internal::CaptureStdout();
    EXPECT_EQ(toggle(true), std::unexpected(std::string("建立遮罩失敗: window label `privacy-mask` already exists")));
    // The same text goes to the caller and, with a tag in front, to stdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[privacy] 建立遮罩失敗: window label `privacy-mask` already exists\n");
}

}  // namespace
}  // namespace ovra
