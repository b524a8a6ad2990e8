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
using Timing = PasswordCheckLimiter::Timing;

// The fake store, noting when each read happened.
class TimedStore final : public platform::CredentialStore {
public:
    TimedStore() { (void)inner.write(kCredentialService, kStaticPasswordKey, "right"); }
    TextResult<std::string> read(std::string_view s, std::string_view a) override {
        {
            std::lock_guard lock(m);
            reads.push_back(Clock::now());
        }
        return inner.read(s, a);
    }
    TextResult<void> write(std::string_view s, std::string_view a, std::string_view v) override {
        return inner.write(s, a, v);
    }
    TextResult<void> erase(std::string_view s, std::string_view a) override { return inner.erase(s, a); }
    std::vector<Clock::time_point> read_times() {
        std::lock_guard lock(m);
        return reads;
    }

    platform::FakeCredentialStore inner;
    std::mutex m;
    std::vector<Clock::time_point> reads;
};

class PasswordLimiterTest : public ::testing::Test {
protected:
    std::future<bool> start(PasswordCheckLimiter& limiter, std::string sender, std::string candidate) {
        return asio::co_spawn(rt.executor(), limiter.check(rt, store, std::move(sender), std::move(candidate)),
                              asio::use_future);
    }
    // How long one check took to answer, and its answer.
    std::pair<Clock::duration, bool> timed(PasswordCheckLimiter& limiter, std::string sender, std::string candidate) {
        const auto t0 = Clock::now();
        const bool ok = start(limiter, std::move(sender), std::move(candidate)).get();
        return {Clock::now() - t0, ok};
    }

    Runtime rt{2, 2};
    TimedStore store;
};

TEST_F(PasswordLimiterTest, DelaysAfterASendersFailuresInARow) {
    const PasswordCheckLimiter limiter;
    const std::pair<int, std::chrono::milliseconds> table[] = {
        {1, 1s}, {5, 1s}, {6, 2s}, {7, 4s}, {10, 32s}, {11, 60s}, {12, 60s}, {1000, 60s}};
    for (auto [failures, delay] : table) EXPECT_EQ(limiter.delay_after(failures), delay) << failures;
}

// A failure answers at once; the same sender's next check waits out its delay, which doubles past the
// free failures; a success answers at once and starts the count again.
TEST_F(PasswordLimiterTest, ASendersFailuresMakeItsNextCheckWait) {
    PasswordCheckLimiter limiter(Timing{.base = 40ms, .free_failures = 2, .max = 160ms, .spacing = 0ms});
    // (The wait is counted from the previous answer, a moment before this check starts.)
    const std::chrono::milliseconds waits[] = {0ms, 40ms, 40ms, 80ms, 160ms, 160ms};
    for (auto wait : waits) {
        auto [took, ok] = timed(limiter, "guesser", "wrong");
        EXPECT_FALSE(ok);
        EXPECT_GE(took, wait * 9 / 10);
        EXPECT_LT(took, wait + 1s);
    }
    EXPECT_EQ(limiter.failures_of("guesser"), 6);
    auto [took, ok] = timed(limiter, "guesser", "right");
    EXPECT_TRUE(ok) << "a right password after failures is let in once the sender's delay is over";
    EXPECT_GE(took, 150ms);
    EXPECT_EQ(limiter.failures_of("guesser"), 0);
    EXPECT_LT(timed(limiter, "guesser", "wrong").first, 1s);
}

// A stranger's failures do not hold the owner out, and the owner's right password is never answered
// wrong, however the stranger's guesses and the owner's check fall.
TEST_F(PasswordLimiterTest, AStrangersFailuresDoNotHoldOutAnotherSender) {
    PasswordCheckLimiter limiter(Timing{.base = 10ms, .max = 20ms, .spacing = 100ms});
    for (int round = 0; round < 8; ++round) {
        std::vector<std::future<bool>> guesses;
        for (int i = 0; i < 3; ++i) guesses.push_back(start(limiter, "stranger", "guess"));
        std::this_thread::sleep_for(std::chrono::milliseconds(15 * round));
        auto [took, ok] = timed(limiter, "owner", "right");
        EXPECT_TRUE(ok) << round;
        EXPECT_LT(took, 100ms + 500ms) << round;
        for (auto& g : guesses) EXPECT_FALSE(g.get());
    }
    EXPECT_GE(limiter.failures_of("stranger"), 1);
    EXPECT_EQ(limiter.failures_of("owner"), 0);
}

// Senders taking turns cannot guess faster than the spacing in total. (A read is noted on the blocking
// pool a moment after its turn began; that moment varies with the machine's load, so the span of all
// reads is what is held to the spacing.)
TEST_F(PasswordLimiterTest, GuessesOfManySendersAreSpacedInTotal) {
    PasswordCheckLimiter limiter(Timing{.spacing = 200ms});
    std::vector<std::future<bool>> guesses;
    for (int i = 0; i < 6; ++i) guesses.push_back(start(limiter, "sender-" + std::to_string(i), "guess"));
    for (auto& g : guesses) EXPECT_FALSE(g.get());
    const auto reads = store.read_times();
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_GE(reads.back() - reads.front(), 5 * 200ms - 100ms);
}

// Waiting checks go by the fewest failures of their sender: the owner's check, arriving after a line
// of strangers who have failed before, is looked at next.
TEST_F(PasswordLimiterTest, TheOwnerGoesBeforeStrangersWhoHaveFailed) {
    PasswordCheckLimiter limiter(Timing{.base = 1ms, .spacing = 150ms});
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(start(limiter, "stranger-" + std::to_string(i), "guess").get());
    std::vector<std::future<bool>> line;
    for (int i = 0; i < 4; ++i) line.push_back(start(limiter, "stranger-" + std::to_string(i), "guess"));
    std::this_thread::sleep_for(20ms);
    auto owner = start(limiter, "owner", "right");
    EXPECT_TRUE(owner.get());
    int answered_before = 0;
    for (auto& g : line) answered_before += g.wait_for(0s) == std::future_status::ready;
    EXPECT_LE(answered_before, 1) << "at most the stranger already in its turn went first";
    for (auto& g : line) EXPECT_FALSE(g.get());
}

// An empty password can never match: refused at once, without a read and without counting.
TEST_F(PasswordLimiterTest, AnEmptyPasswordIsRefusedWithoutCounting) {
    PasswordCheckLimiter limiter(Timing{.base = 60s});
    for (int i = 0; i < 50; ++i) {
        auto [took, ok] = timed(limiter, "viewer", "");
        EXPECT_FALSE(ok);
        EXPECT_LT(took, 1s);
    }
    EXPECT_EQ(store.read_times().size(), 0u);
    EXPECT_EQ(limiter.failures_of("viewer"), 0);
    EXPECT_TRUE(timed(limiter, "viewer", "right").second);
}

TEST_F(PasswordLimiterTest, NothingStoredOrUnreadableNeverMatchesAndCostsTheSenderNothing) {
    PasswordCheckLimiter limiter(Timing{.base = 60s, .spacing = 0ms});
    store.inner.fail_read = "the keyring is locked";
    EXPECT_FALSE(timed(limiter, "v", "right").second);
    store.inner.fail_read.reset();
    ASSERT_TRUE(store.inner.write(kCredentialService, kStaticPasswordKey, ""));
    EXPECT_FALSE(timed(limiter, "v", "x").second);
    ASSERT_TRUE(store.inner.erase(kCredentialService, kStaticPasswordKey));
    EXPECT_FALSE(timed(limiter, "v", "x").second);
    EXPECT_EQ(limiter.failures_of("v"), 0);
    ASSERT_TRUE(store.inner.write(kCredentialService, kStaticPasswordKey, "right"));
    auto [took, ok] = timed(limiter, "v", "right");
    EXPECT_TRUE(ok);
    EXPECT_LT(took, 1s);
}

// A store whose reads wait until the test lets them through (only the first `held` reads).
class HeldStore final : public platform::CredentialStore {
public:
    explicit HeldStore(int held) : held_(held) {}
    TextResult<std::string> read(std::string_view, std::string_view) override {
        if (reads++ < held_) go.wait();
        return std::string("right");
    }
    TextResult<void> write(std::string_view, std::string_view, std::string_view) override { return {}; }
    TextResult<void> erase(std::string_view, std::string_view) override { return {}; }

    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> reads{0};

private:
    int held_;
};

template <class Pred>
void wait_until(Pred pred) {
    const auto deadline = Clock::now() + 10s;
    while (!pred() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// A read the store does not answer holds up its own check only: the next sender's check reads and
// answers while the first still waits.
TEST(PasswordLimiterStore, AHangingReadHoldsUpOnlyItsOwnCheck) {
    Runtime rt{2, 4};
    HeldStore store(1);
    PasswordCheckLimiter limiter(Timing{.spacing = 50ms});
    auto check = [&](std::string sender) {
        return asio::co_spawn(rt.executor(), limiter.check(rt, store, std::move(sender), "right"), asio::use_future);
    };
    auto first = check("a");
    wait_until([&] { return store.reads == 1; });
    auto second = check("b");
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(second.get());
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    store.release.set_value();
    EXPECT_TRUE(first.get());
}

// A sender has at most two checks waiting; the line holds at most `max_waiting`, and when it is full
// the check of the sender with the most failures leaves it (refused without a read), not the owner's.
TEST(PasswordLimiterQueue, TheLineIsBoundedAndTheMostFailedSenderLeavesIt) {
    HeldStore store(1);
    Runtime rt{2, 4};
    // The held read is let go however the case ends, before the runtime waits for its threads.
    struct Release {
        HeldStore& store;
        ~Release() {
            try {
                store.release.set_value();
            } catch (const std::future_error&) {
            }
        }
    } release{store};
    PasswordCheckLimiter limiter(Timing{.base = 10s, .spacing = 0ms, .max_waiting = 3});
    auto check = [&](std::string sender, std::string candidate) {
        return asio::co_spawn(rt.executor(), limiter.check(rt, store, std::move(sender), std::move(candidate)),
                              asio::use_future);
    };
    // "bad" fails once: it ranks behind senders without failures, and waits 10 s for its next turn.
    store.reads = 1;  // not held
    EXPECT_FALSE(check("bad", "guess").get());
    store.reads = 0;
    auto holder = check("holder", "right");  // holds its sender's turn in the store
    wait_until([&] { return store.reads == 1; });
    // Three more of one sender: two wait behind its turn, one is refused at once.
    std::vector<std::future<bool>> more;
    for (int i = 0; i < 3; ++i) more.push_back(check("holder", "right"));
    auto ready = [&] {
        return std::count_if(more.begin(), more.end(), [](auto& f) { return f.wait_for(0s) == std::future_status::ready; });
    };
    wait_until([&] { return ready() == 1 && limiter.waiting() == 2; });
    ASSERT_EQ(ready(), 1);
    auto bad = check("bad", "guess");
    wait_until([&] { return limiter.waiting() == 3; });
    auto owner = check("owner", "right");  // the line is full (3) with "bad" in it: "bad" leaves it
    ASSERT_EQ(bad.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(bad.get());
    ASSERT_EQ(owner.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(owner.get());
    store.release.set_value();
    EXPECT_TRUE(holder.get());
    int let_in = 0;
    for (auto& f : more) let_in += f.get();
    EXPECT_EQ(let_in, 2);
}

}  // namespace
}  // namespace ovra
