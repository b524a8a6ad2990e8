// The bounded path of UI events from the engine to the pages.
// - PageEvents: publish() from any thread keeps the kCapacity most recent events and never waits. It
//   calls the wake-up function (the shell posts a drain to its GUI thread) once for a run of events:
//   again only after the GUI side has called woken(). So a flood costs a fixed amount of memory and
//   one pending wake-up, however fast it comes.
// - PageEventFlow: one page's reading of those events (GUI thread). pump() hands the page the events
//   it has room for: at most kWindow sent and not yet acknowledged by the page (consumed()); a page
//   that attaches a new document starts with nothing in flight (restart()). A page that falls more
//   than kCapacity events behind loses the oldest; the loss is reported in one line on standard error
//   once the page has caught up, as the event bus does for its subscriber.
#pragma once

#include "engine/broadcast.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ovra {

struct PageEvent {
    std::string name;
    std::string payload_json;
};

class PageEvents {
public:
    static constexpr std::size_t kCapacity = 512;

    explicit PageEvents(std::function<void()> wake) : wake_(std::move(wake)) {}

    void publish(std::string name, std::string payload_json);
    Broadcast<PageEvent>::Receiver subscribe() { return queue_.subscribe(); }

    // The drain that a wake-up asked for has started: the next emission wakes again.
    void woken() { wake_pending_.store(false); }

private:
    Broadcast<PageEvent> queue_{kCapacity};
    std::function<void()> wake_;
    std::atomic<bool> wake_pending_{false};
};

class PageEventFlow {
public:
    static constexpr std::uint64_t kWindow = 64;
    using LagReport = std::function<void(std::uint64_t missed)>;

    // `page` names the page in the lag line; `on_lag` replaces the line (tests).
    PageEventFlow(Broadcast<PageEvent>::Receiver rx, std::string page, LagReport on_lag = nullptr);

    void pump(const std::function<void(const PageEvent&)>& send);
    void consumed(std::uint64_t count);
    void restart() { in_flight_ = 0; }
    std::uint64_t in_flight() const { return in_flight_; }

private:
    Broadcast<PageEvent>::Receiver rx_;
    LagReport on_lag_;
    std::uint64_t in_flight_ = 0;
    std::uint64_t missed_ = 0;
};

}  // namespace ovra
