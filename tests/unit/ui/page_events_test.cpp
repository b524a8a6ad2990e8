/*
 * Covers the queue that takes events to pages and the flow control in front of each page.
 * Publishing goes on without a reader: past the capacity the oldest events are lost, and a reader
 * learns how many it missed. A flow sends a limited window of events and continues as the page
 * acknowledges them. Wake-ups are merged until the woken side says it has run.
 */
#include "ui/page_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra {
namespace {

TEST(PageEvents, AFloodCostsOneWakeUpAndKeepsOnlyTheMostRecentEvents) {
    int wakes = 0;
    PageEvents events([&] { ++wakes; });
    auto rx = events.subscribe();
    for (int i = 0; i < 100'000; ++i) events.publish("e", std::to_string(i));
    EXPECT_EQ(wakes, 1);

    auto first = rx.try_recv();
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(std::get<Lagged>(first->error()).missed, 100'000u - PageEvents::kCapacity);
    auto oldest_kept = rx.try_recv();
    ASSERT_TRUE(oldest_kept && *oldest_kept);
    EXPECT_EQ((*oldest_kept)->payload_json, std::to_string(100'000 - PageEvents::kCapacity));

    // Arms the wake-up again: the first publish below wakes, the second is merged into it, and the
    // count goes from 1 to 2.
    events.woken();
    events.publish("e", "next");
    events.publish("e", "next");
    EXPECT_EQ(wakes, 2);
}

struct Page {
    // The callback holds this, so a Page must not be copied or moved after construction.
    explicit Page(PageEvents& events)
        : flow(events.subscribe(), "main", [this](std::uint64_t n) { lags.push_back(n); }) {}
    void pump() {
        flow.pump([this](const PageEvent& e) { got.push_back(e.payload_json); });
    }
    PageEventFlow flow;
    std::vector<std::string> got;
    std::vector<std::uint64_t> lags;
};

TEST(PageEventFlow, SendsNoMoreThanTheWindowUntilThePageAcknowledges) {
    // Everything published must fit the queue, so that the window alone limits what arrives and no
    // lag is reported.
    static_assert(PageEventFlow::kWindow + 20 < PageEvents::kCapacity);
    const auto total = PageEventFlow::kWindow + 20;
    PageEvents events(nullptr);
    Page page(events);
    for (std::uint64_t i = 0; i < total; ++i) events.publish("e", std::to_string(i));

    page.pump();
    ASSERT_EQ(page.got.size(), PageEventFlow::kWindow);
    page.pump();
    EXPECT_EQ(page.got.size(), PageEventFlow::kWindow);

    page.flow.consumed(10);
    page.pump();
    EXPECT_EQ(page.got.size(), PageEventFlow::kWindow + 10);
    // A new document has nothing in flight; acknowledging more than is in flight frees no more.
    page.flow.restart();
    // Of the 20 events past the window 10 are still unsent. Nothing is in flight after the
    // restart, and the 1000 must not push the count below zero, so the next pump leaves it at 10.
    page.flow.consumed(1000);
    page.pump();
    ASSERT_EQ(page.got.size(), total);
    for (std::uint64_t i = 0; i < total; ++i) EXPECT_EQ(page.got[i], std::to_string(i));
    EXPECT_EQ(page.flow.in_flight(), 10u);
    EXPECT_TRUE(page.lags.empty());
}

TEST(PageEventFlow, APageThatFellBehindGetsTheNewestEventsAndOneLagReportOnceCaughtUp) {
    PageEvents events(nullptr);
    Page slow(events);
    Page other(events);  // every page reads at its own pace
    for (int i = 0; i < 2000; ++i) events.publish("e", std::to_string(i));

    other.pump();
    EXPECT_EQ(other.got.front(), std::to_string(2000 - PageEvents::kCapacity));
    while (slow.got.size() < PageEvents::kCapacity) {
        slow.pump();
        EXPECT_TRUE(slow.lags.empty()) << "reported before the page caught up";
        slow.flow.consumed(PageEventFlow::kWindow);
    }
    slow.pump();
    // The loss, 2000 less the capacity, comes as one number from the pump that follows the last
    // kept event.
    EXPECT_EQ(slow.lags, (std::vector<std::uint64_t>{2000 - PageEvents::kCapacity}));
    EXPECT_EQ(slow.got.front(), std::to_string(2000 - PageEvents::kCapacity));
    EXPECT_EQ(slow.got.back(), "1999");

    events.publish("e", "later");
    slow.pump();
    EXPECT_EQ(slow.got.back(), "later");
    EXPECT_EQ(slow.lags.size(), 1u);
}

}  // namespace
}  // namespace ovra
