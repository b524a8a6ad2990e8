/*
 * Queues events from any thread and hands them to a page in batches limited by its
 * acknowledgements.
 */
#include "ui/page_events.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

namespace ovra {

void PageEvents::publish(std::string name, std::string payload_json) {
    queue_.publish(PageEvent{std::move(name), std::move(payload_json)});
    // The event is queued before the flag is raised, so the drain that this wake-up starts can
    // find it. While the flag is up, further events rely on that same drain.
    if (!wake_pending_.exchange(true) && wake_) wake_();
}

PageEventFlow::PageEventFlow(Broadcast<PageEvent>::Receiver rx, std::string page, LagReport on_lag)
    : rx_(std::move(rx)), on_lag_(std::move(on_lag)) {
    if (!on_lag_) {
        on_lag_ = [page = std::move(page)](std::uint64_t missed) {
            const std::string line = "[Native] UI events for window " + page + " fell behind: " +
                                     std::to_string(missed) + " events dropped\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        };
    }
}

void PageEventFlow::pump(const std::function<void(const PageEvent&)>& send) {
    while (in_flight_ < kWindow) {
        auto next = rx_.try_recv();
        if (!next) {
            // Losses add up across lags and are reported once the queue is empty; a full window
            // ends the loop first and leaves them for a later pump.
            if (missed_ > 0) on_lag_(std::exchange(missed_, 0));
            return;
        }
        if (!*next) {
            if (const auto* lag = std::get_if<Lagged>(&next->error())) {
                missed_ += lag->missed;
                continue;
            }
            return;  // closed
        }
        ++in_flight_;
        send(**next);
    }
}

// Clamped because the counter is unsigned: after a restart(), a late acknowledgement of 5 with 3
// in flight gives 0 instead of wrapping.
void PageEventFlow::consumed(std::uint64_t count) { in_flight_ -= std::min(count, in_flight_); }

}  // namespace ovra
