#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

using namespace ovra;
using namespace std::chrono_literals;

TEST(Runtime, ABoundedShutdownLeavesWorkStuckInABlockingCallBehind) {
    Runtime rt(2, 2);
    std::latch stuck(1), release(1);
    rt.spawn_blocking([&] {
        stuck.count_down();
        release.wait();  // a bus or keyring call that never answers
    });
    stuck.wait();
    auto bounded = std::async(std::launch::async, [&] { return rt.shutdown_within(200ms); });
    ASSERT_EQ(bounded.wait_for(60s), std::future_status::ready) << "the shutdown waited for the stuck call";
    EXPECT_FALSE(bounded.get());

    // Once the call returns, the thread ends and a full shutdown joins it.
    release.count_down();
    rt.shutdown();
}

TEST(Runtime, ABoundedShutdownOfAnIdleRuntimeEndsEveryThread) {
    Runtime rt(2, 2);
    std::promise<void> ran;
    rt.spawn_blocking([&] { ran.set_value(); });
    ran.get_future().wait();
    EXPECT_TRUE(rt.shutdown_within(60s));
}
