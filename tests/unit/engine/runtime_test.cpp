#include "engine/channel.hpp"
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

namespace {
// Waits on a channel whose only sender it holds itself: nothing but the runtime's end can stop it.
Task<void> wait_on_own_channel(Channel<int>::Sender tx, Channel<int>::Receiver rx, std::shared_ptr<int> held) {
    (void)co_await rx.recv();
    (void)tx;
    (void)held;
}
}  // namespace

TEST(Runtime, ATaskLeftParkedWhenTheRuntimeEndsIsDestroyedWithIt) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        Runtime rt(1, 1);
        auto [tx, rx] = Channel<int>::make(Channel<int>::unbounded);
        rt.spawn(wait_on_own_channel(std::move(tx), std::move(rx), std::move(held)));
        // One worker: this runs once the task has parked.
        std::promise<void> parked;
        boost::asio::post(rt.executor(), [&] { parked.set_value(); });
        parked.get_future().wait();
        ASSERT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired()) << "the parked task (and all it holds) outlived its runtime";
}
