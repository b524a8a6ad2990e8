// GioDeadline: a GCancellable that cancels itself when its time is up, for the blocking GIO and
// libsecret calls that take no time-out of their own (connecting to a bus, Secret Service calls).
// Pass cancellable() to the call; expired() tells afterwards whether the time ran out.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ovra::platform {

class GioDeadline {
public:
    explicit GioDeadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        timer_ = std::jthread([this, limit](std::stop_token stop) {
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any cv;
            if (!cv.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
                expired_ = true;
                g_cancellable_cancel(cancellable_);  // thread-safe
            }
        });
    }
    ~GioDeadline() {
        timer_.request_stop();
        timer_.join();
        g_object_unref(cancellable_);
    }
    GioDeadline(const GioDeadline&) = delete;
    GioDeadline& operator=(const GioDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_; }

private:
    GCancellable* cancellable_;
    std::atomic<bool> expired_{false};
    std::jthread timer_;
};

}  // namespace ovra::platform
