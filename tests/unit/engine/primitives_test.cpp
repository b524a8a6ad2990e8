#include "engine/channel.hpp"
#include "engine/engine_state.hpp"
#include "run_task.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace ovra;
using namespace std::chrono_literals;
using test::run_task;

TEST(Broadcast, SubscriberBehindByOneMoreThanCapacityLagsByOneThenGetsOldestHeld) {
    Broadcast<int> bus(512);
    auto rx = bus.subscribe();
    for (int i = 1; i <= 513; ++i) bus.publish(i);
    auto first = rx.try_recv();
    ASSERT_TRUE(first && !first->has_value());
    EXPECT_EQ(std::get<Lagged>(first->error()).missed, 1u);
    auto next = rx.try_recv();
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ(**next, 2);
}

TEST(Broadcast, DropsWithoutSubscriberAndDeliversInOrderAfterSubscribing) {
    Broadcast<int> bus(4);
    EXPECT_EQ(bus.publish(1), 0u);
    auto rx = bus.subscribe();
    bus.publish(2);
    bus.publish(3);
    auto got = run_task([&]() -> Task<std::vector<int>> {
        std::vector<int> v;
        for (int i = 0; i < 2; ++i) v.push_back(*(co_await rx.recv()));
        co_return v;
    });
    EXPECT_EQ(got, (std::vector<int>{2, 3}));
    bus.close();
    auto end = rx.try_recv();
    ASSERT_TRUE(end && !end->has_value());
    EXPECT_TRUE(std::holds_alternative<Closed>(end->error()));
}

TEST(Broadcast, WakesAWaitingSubscriberFromAnotherThread) {
    Broadcast<int> bus(8);
    auto rx = bus.subscribe();
    std::thread publisher([&] {
        std::this_thread::sleep_for(20ms);
        bus.publish(7);
    });
    auto got = run_task([&]() -> Task<int> { co_return *(co_await rx.recv()); });
    publisher.join();
    EXPECT_EQ(got, 7);
}

// A value lives in the queue only until each subscriber it was published to has it, or has gone:
// the values' own copies tell when the queue has let go of them.
TEST(Broadcast, LetsAValueGoOnceEverySubscriberHasItOrHasGone) {
    using Value = std::shared_ptr<int>;
    Broadcast<Value> bus(8);
    std::optional<Broadcast<Value>::Receiver> a(bus.subscribe()), b(bus.subscribe());
    auto one = std::make_shared<int>(1), two = std::make_shared<int>(2), three = std::make_shared<int>(3);
    bus.publish(one);
    bus.publish(two);
    bus.publish(three);
    auto take = [](Broadcast<Value>::Receiver& rx) { return **rx.try_recv(); };

    EXPECT_EQ(take(*a), one);
    EXPECT_EQ(one.use_count(), 2);  // the queue's copy is still b's
    EXPECT_EQ(take(*b), one);
    EXPECT_EQ(one.use_count(), 1);  // both have it: gone from the queue

    EXPECT_EQ(take(*a), two);
    b.reset();  // b goes without reading two and three
    EXPECT_EQ(two.use_count(), 1);
    EXPECT_EQ(three.use_count(), 2);  // still a's to read
    a.reset();
    EXPECT_EQ(three.use_count(), 1);

    // Values a late subscriber never saw, and values overwritten while it lagged, are let go too.
    auto late = bus.subscribe();
    std::vector<std::weak_ptr<int>> published;
    for (int i = 0; i < 12; ++i) {
        auto v = std::make_shared<int>(i);
        published.push_back(v);
        bus.publish(std::move(v));
    }
    EXPECT_TRUE(std::holds_alternative<Lagged>(late.try_recv()->error()));
    while (auto next = late.try_recv()) ASSERT_TRUE(next->has_value());
    for (const auto& w : published) EXPECT_TRUE(w.expired());
}

TEST(Broadcast, AWaitCancelledAheadOfAnotherLeavesTheOtherWaiting) {
    using namespace asio::experimental::awaitable_operators;
    Broadcast<int> bus(8);
    auto early = bus.subscribe();
    auto late = bus.subscribe();
    auto got = run_task([&]() -> Task<int> {
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer limit(ex, 20ms), publish_at(ex, 100ms);
        // `early` parks first and its wait ends at its limit, while `late` is still parked behind it.
        auto early_wait = [&]() -> Task<void> { (void)co_await (early.recv() || limit.async_wait(asio::use_awaitable)); };
        auto late_wait = [&]() -> Task<int> { co_return *(co_await late.recv()); };
        auto publish = [&]() -> Task<void> {
            co_await publish_at.async_wait(asio::use_awaitable);
            bus.publish(7);
        };
        co_return co_await (early_wait() && late_wait() && publish());
    });
    EXPECT_EQ(got, 7);
}

TEST(Watch, StoresWithoutReceiverAndNewReceiverSeesCurrentAsSeen) {
    Watch<int> w(1);
    EXPECT_FALSE(w.publish(2));  // nobody told, value kept
    EXPECT_EQ(w.current(), 2);
    auto rx = w.subscribe();
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(rx.borrow(), 2);
    EXPECT_TRUE(w.publish(3));
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(run_task([&]() -> Task<bool> { co_return co_await rx.changed(); }));
    EXPECT_EQ(rx.borrow(), 3);
    EXPECT_FALSE(rx.has_changed());
}

TEST(Channel, ReceiverDrainsEverythingSentBeforeTheLastSenderWentAway) {
    auto [tx, rx] = Channel<std::string>::make(3);
    ASSERT_TRUE(tx.try_send("a"));
    ASSERT_TRUE(tx.try_send("b"));
    ASSERT_TRUE(tx.try_send("c"));
    EXPECT_EQ(tx.try_send("d").error(), SendError::Full);
    tx.reset();
    auto got = run_task([&]() -> Task<std::vector<std::string>> {
        std::vector<std::string> v;
        while (auto s = co_await rx.recv()) v.push_back(*s);
        co_return v;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Channel, SendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = Channel<int>::make(1);
    auto result = run_task([&, tx = tx]() -> Task<std::vector<int>> {
        std::vector<int> v;
        co_await tx.send(1);
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, tx.send(2), asio::detached);  // waits: queue full
        v.push_back(*(co_await rx.recv()));
        v.push_back(*(co_await rx.recv()));
        co_return v;
    });
    EXPECT_EQ(result, (std::vector<int>{1, 2}));
    rx = {};
    EXPECT_EQ(tx.try_send(3).error(), SendError::Closed);
}

TEST(Channel, ACancelledReceiveConsumesNothing) {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = Channel<int>::make(Channel<int>::unbounded);
    auto timed_out = run_task([&]() -> Task<bool> {
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
        co_return r.index() == 1;
    });
    EXPECT_TRUE(timed_out);
    ASSERT_TRUE(tx.try_send(5));
    EXPECT_EQ(rx.try_recv(), 5);
}

TEST(Channel, ABoundedReceiveTakesAnItemThatArrivesAsItsLimitPasses) {
    asio::io_context io;
    auto [tx, rx] = Channel<int>::make(Channel<int>::unbounded);
    std::vector<std::string> outcomes;
    auto receive = [&, rx = std::move(rx)]() mutable -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            auto r = co_await rx.recv_for(50ms);
            outcomes.push_back(!r ? "timed out" : *r ? std::to_string(**r) : "ended");
        }
    };
    asio::co_spawn(io, receive(), asio::detached);
    io.poll();  // parked with its limit running
    // The item is queued just before the limit passes, while the thread is busy elsewhere, so the
    // arrival and the limit are both due when the thread comes back.
    asio::steady_timer arrival(io, 40ms);
    arrival.async_wait([&, tx = tx](auto) { (void)tx.try_send(7); });
    std::this_thread::sleep_for(100ms);
    io.poll();
    while (outcomes.size() < 2) io.run_one();  // nothing comes: the second wait times out
    tx.reset();                                // every sender gone: the third ends
    io.run_for(1s);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"7", "timed out", "ended"}));
}

namespace {

Task<void> receive_all(Channel<int>::Receiver rx, std::atomic<int>& received) {
    for (;;) {
        auto r = co_await rx.recv_for(1ms);
        if (!r) continue;
        if (!*r) co_return;
        ++received;
    }
}

Task<void> send_every_ms(Channel<int>::Sender tx, int count) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (int i = 0; i < count; ++i) {
        tick.expires_after(1ms);
        co_await tick.async_wait(asio::use_awaitable);
        (void)tx.try_send(i);
    }
}

}  // namespace

// Items arrive every millisecond to receivers whose limit is a millisecond, on eight threads: an
// arrival's wake-up and a limit's expiry keep completing on two threads at once, and the one that
// loses is cancelled while the other thread finishes it (freed memory shows under AddressSanitizer).
TEST(Channel, BoundedReceivesRacingTheirLimitsOnAThreadPoolLoseNothing) {
    constexpr int kPairs = 48, kItems = 300;
    asio::thread_pool pool(8);
    std::atomic<int> received{0};
    std::vector<std::future<void>> done;
    for (int p = 0; p < kPairs; ++p) {
        auto [tx, rx] = Channel<int>::make(Channel<int>::unbounded);
        done.push_back(asio::co_spawn(pool, receive_all(std::move(rx), received), asio::use_future));
        done.push_back(asio::co_spawn(pool, send_every_ms(std::move(tx), kItems), asio::use_future));
    }
    for (auto& d : done) ASSERT_EQ(d.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(received.load(), kPairs * kItems);
}

TEST(AsyncMutex, SerialisesHoldersAcrossSuspension) {
    Guarded<int> slot(0);
    run_task([&]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        int done = 0;
        for (int i = 0; i < 4; ++i) {
            asio::co_spawn(ex, [&]() -> Task<void> {
                auto v = co_await slot.lock();
                const int seen = *v;
                asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
                co_await t.async_wait(asio::use_awaitable);
                *v = seen + 1;
                ++done;
            }, asio::detached);
        }
        while (done < 4) {
            asio::steady_timer t(ex, 1ms);
            co_await t.async_wait(asio::use_awaitable);
        }
    });
    EXPECT_EQ(run_task([&]() -> Task<int> { co_return *(co_await slot.lock()); }), 4);
}

// Waiters parked on one thread are woken and finished on others while the parking thread may still be
// leaving its park (a frame touched after the mutex is free shows under AddressSanitizer).
TEST(AsyncMutex, HoldersHandOverAcrossThreadsWithoutLoss) {
    constexpr int kTasks = 4, kRounds = 3000;
    boost::asio::thread_pool pool(4);
    Guarded<int> count(0);
    std::vector<std::future<void>> done;
    for (int t = 0; t < kTasks; ++t) {
        done.push_back(asio::co_spawn(pool, [&]() -> Task<void> {
            for (int i = 0; i < kRounds; ++i) {
                auto held = co_await count.lock();
                ++*held;
            }
        }, asio::use_future));
    }
    for (auto& d : done) d.get();
    EXPECT_EQ(*count.try_lock().value(), kTasks * kRounds);
}

TEST(AsyncMutex, GuardedTryLockFailsWhileHeldAndSucceedsAfterRelease) {
    Guarded<int> slot(1);
    {
        auto held = slot.try_lock();
        ASSERT_TRUE(held);
        **held = 2;
        EXPECT_FALSE(slot.try_lock());
    }
    auto again = slot.try_lock();
    ASSERT_TRUE(again);
    EXPECT_EQ(**again, 2);
}

TEST(EngineState, FreshStateHasItsInitialValues) {
    auto s = new_engine_state();
    run_task([&]() -> Task<void> {
        EXPECT_EQ(*(co_await s->pin->lock()), "------");
        EXPECT_EQ(*(co_await s->viewer_id->lock()), "");
        EXPECT_FALSE((co_await s->active_session.lock())->has_value());
        EXPECT_TRUE((co_await s->resume_offsets.lock())->empty());
        EXPECT_FALSE((co_await s->signaling_queue.lock())->has_value());
        EXPECT_EQ(*(co_await s->link_quality.link_stats->lock()), LinkStats{});
        EXPECT_EQ(*(co_await s->link_quality.quality_target->lock()), (QualityTarget{30, 12000, 2560, 1440, true}));
    });
    EXPECT_FALSE(*s->capture_active);
    EXPECT_FALSE(*s->link_quality.transfer_priority);
    EXPECT_EQ(s->event_bus->subscriber_count(), 0u);
    emit_engine_event(*s, event::Log{"dropped"});  // no subscriber: returns normally
}

TEST(Channel, AReceiverOnAStrandSeesEveryItemFromABlockingSender) {
    // A coroutine parked on a strand is resumed through the strand; repeated to shake out races.
    for (int round = 0; round < 50; ++round) {
        asio::thread_pool pool(2);
        auto [tx, rx] = Channel<int>::make(4);
        auto sum = asio::co_spawn(asio::make_strand(pool.get_executor()), [&rx = rx]() -> Task<int> {
            int total = 0;
            while (auto v = co_await rx.recv()) total += *v;
            co_return total;
        }, asio::use_future);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.blocking_send(i));
        tx.reset();
        ASSERT_EQ(sum.get(), 4950);
        pool.join();
    }
}
