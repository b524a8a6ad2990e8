#include "credentials/password_limiter.hpp"
#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"
#include "platform/fake/fake_credential_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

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

TEST_F(PasswordLimiterTest, ChecksWhileItBacksOffAreRefusedAtOnce) {
    PasswordCheckLimiter limiter({2s, 5, 2s});
    auto wrong = start(limiter, "wrong");
    const auto deadline = Clock::now() + 10s;
    while (!limiter.backing_off() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(limiter.backing_off());
    // Even the right password: the same answer as a wrong one, without looking and without waiting.
    auto [took, ok] = timed(limiter, "right");
    EXPECT_FALSE(ok);
    EXPECT_LT(took, 1s);
    EXPECT_FALSE(wrong.get());
    EXPECT_FALSE(limiter.backing_off());
    EXPECT_TRUE(timed(limiter, "right").second) << "checked again once the delay is over";
}

// A burst of 300 password-less guesses (anyone who knows the device ID can send them) is answered
// within the first failure's delay, holds no queue, and the owner's check after it answers at once.
TEST_F(PasswordLimiterTest, ABurstOfGuessesKeepsNoQueue) {
    PasswordCheckLimiter limiter;
    const auto t0 = Clock::now();
    std::vector<std::future<bool>> burst;
    for (int i = 0; i < 300; ++i) burst.push_back(start(limiter, ""));
    for (auto& guess : burst) EXPECT_FALSE(guess.get());
    EXPECT_LT(Clock::now() - t0, 1s + 2s);
    auto [took, ok] = timed(limiter, "right");
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(ok);
    EXPECT_LE(store.calls, 1 + 4 + 1) << "only the checks that got in looked at the store";
}

// A store whose reads wait until the test lets them through.
class HeldStore final : public platform::CredentialStore {
public:
    TextResult<std::string> read(std::string_view, std::string_view) override {
        ++reads;
        go.wait();
        return std::string("right");
    }
    TextResult<void> write(std::string_view, std::string_view, std::string_view) override { return {}; }
    TextResult<void> erase(std::string_view, std::string_view) override { return {}; }

    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> reads{0};
};

TEST(PasswordLimiterQueue, AFewChecksWaitAndTheRestAreRefusedAtOnce) {
    Runtime rt{2, 2};
    HeldStore store;
    PasswordCheckLimiter limiter({1s, 5, 60s, 4});
    auto check = [&] { return asio::co_spawn(rt.executor(), limiter.check(rt, store, "right"), asio::use_future); };
    std::vector<std::future<bool>> checks;
    checks.push_back(check());  // holds the gate while the store answers
    const auto deadline = Clock::now() + 10s;
    while (store.reads == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 10; ++i) checks.push_back(check());
    auto ready = [&] {
        return std::count_if(checks.begin(), checks.end(),
                             [](auto& c) { return c.wait_for(0s) == std::future_status::ready; });
    };
    while (ready() < 6 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ready(), 6);
    int refused = 0;
    for (auto& c : checks) {
        if (c.wait_for(0s) == std::future_status::ready) refused += !c.get();
    }
    EXPECT_EQ(refused, 6);
    store.release.set_value();
    for (auto& c : checks) {
        if (c.valid()) {
            EXPECT_TRUE(c.get());
        }
    }
    EXPECT_EQ(store.reads, 5);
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
