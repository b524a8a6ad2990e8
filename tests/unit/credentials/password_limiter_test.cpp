#include "credentials/password_limiter.hpp"
#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"
#include "platform/fake/fake_credential_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

namespace ovra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PasswordLimiterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.write(kCredentialService, kStaticPasswordKey, "right")); }

    std::future<bool> start(PasswordCheckLimiter& limiter, std::string candidate) {
        return asio::co_spawn(rt.executor(), limiter.check(rt, store, std::move(candidate)), asio::use_future);
    }
    // How long one check took to answer, and its answer.
    std::pair<std::chrono::milliseconds, bool> timed(PasswordCheckLimiter& limiter, std::string candidate) {
        const auto t0 = Clock::now();
        const bool ok = start(limiter, std::move(candidate)).get();
        return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0), ok};
    }

    Runtime rt{2, 2};
    platform::FakeCredentialStore store;
};

TEST_F(PasswordLimiterTest, DelaysOfTheProcessLimiter) {
    const PasswordCheckLimiter limiter;
    const std::pair<int, std::chrono::milliseconds> table[] = {
        {1, 1s}, {5, 1s}, {6, 2s}, {7, 4s}, {10, 32s}, {11, 60s}, {12, 60s}, {1000, 60s}};
    for (auto [failures, delay] : table) EXPECT_EQ(limiter.delay_after(failures), delay) << failures;
}

TEST_F(PasswordLimiterTest, AFailedCheckAnswersAfterTheBaseDelay) {
    PasswordCheckLimiter limiter;
    auto [took, ok] = timed(limiter, "wrong");
    EXPECT_FALSE(ok);
    EXPECT_GE(took, 1s);
    auto [took_good, good] = timed(limiter, "right");
    EXPECT_TRUE(good);
    EXPECT_LT(took_good, took) << "a success is not delayed";
}

TEST_F(PasswordLimiterTest, FailuresInARowDoubleUntilASuccessResetsThem) {
    PasswordCheckLimiter limiter({20ms, 2, 80ms});
    const std::chrono::milliseconds want[] = {20ms, 20ms, 40ms, 80ms, 80ms};
    for (auto w : want) {
        auto [took, ok] = timed(limiter, "wrong");
        EXPECT_FALSE(ok);
        EXPECT_GE(took, w);
    }
    EXPECT_TRUE(timed(limiter, "right").second);
    EXPECT_EQ(limiter.delay_after(1), 20ms);
    auto [took, ok] = timed(limiter, "right ");
    EXPECT_FALSE(ok);
    EXPECT_GE(took, 20ms);
}

TEST_F(PasswordLimiterTest, ChecksRunOneAtATime) {
    PasswordCheckLimiter limiter({300ms, 5, 300ms});
    const auto t0 = Clock::now();
    auto wrong = start(limiter, "wrong");
    std::this_thread::sleep_for(20ms);  // the wrong guess holds the gate
    auto right = start(limiter, "right");
    EXPECT_TRUE(right.get());
    EXPECT_GE(Clock::now() - t0, 300ms) << "the good check waited for the failed one's delay";
    EXPECT_FALSE(wrong.get());
}

TEST_F(PasswordLimiterTest, NothingStoredOrUnreadableNeverMatches) {
    PasswordCheckLimiter limiter({0ms, 5, 0ms});
    EXPECT_TRUE(start(limiter, "right").get());
    store.fail_read = "locked";
    EXPECT_FALSE(start(limiter, "right").get());
    store.fail_read.reset();
    ASSERT_TRUE(store.write(kCredentialService, kStaticPasswordKey, ""));
    EXPECT_FALSE(start(limiter, "").get());
}

}  // namespace
}  // namespace ovra
