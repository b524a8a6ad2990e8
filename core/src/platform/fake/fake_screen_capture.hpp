// FakeScreenCapture: a ScreenCapture for tests. Monitors are set by the test; capture() returns a
// picture of the monitor's size whose pixel (x, y) is R = x mod 256, G = y mod 256, B = 7, or the
// configured failure text. Records which monitors were captured. By default every wait_for_change()
// reports a change at once; after hold_still(true) it reports only the changes marked with change()
// since the last capture, waiting for one up to its timeout. Thread-safe.
#pragma once

#include "platform/screen_capture.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace ovra {

class FakeScreenCapture final : public ScreenCapture {
public:
    explicit FakeScreenCapture(std::vector<MonitorInfo> monitors) : monitors_(std::move(monitors)) {}

    void set_monitors(std::vector<MonitorInfo> m) {
        std::lock_guard lock(m_);
        monitors_ = std::move(m);
    }
    void fail_with(std::optional<std::string> text) {
        std::lock_guard lock(m_);
        failure_ = std::move(text);
    }
    std::vector<MonitorInfo> captured() const {
        std::lock_guard lock(m_);
        return captured_;
    }
    void hold_still(bool still) {
        std::lock_guard lock(m_);
        still_ = still;
        changed_.notify_all();
    }
    void change() {
        std::lock_guard lock(m_);
        change_ = true;
        changed_.notify_all();
    }
    int enumerations() const {
        std::lock_guard lock(m_);
        return enumerations_;
    }

    TextResult<std::vector<MonitorInfo>> monitors() override {
        std::lock_guard lock(m_);
        ++enumerations_;
        return monitors_;
    }

    TextResult<CapturedFrame> capture(const MonitorInfo& m) override {
        std::lock_guard lock(m_);
        captured_.push_back(m);
        change_ = false;
        if (failure_) return std::unexpected(*failure_);
        if (pixels_.size() != std::size_t(m.width) * m.height * 4) {
            pixels_.resize(std::size_t(m.width) * m.height * 4);
            for (std::uint32_t y = 0; y < m.height; ++y)
                for (std::uint32_t x = 0; x < m.width; ++x) {
                    auto* p = &pixels_[(std::size_t(y) * m.width + x) * 4];
                    p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
                }
        }
        return CapturedFrame{pixels_, m.width, m.height, PixelOrder::Rgba};
    }

    bool wait_for_change(const MonitorInfo&, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_);
        changed_.wait_for(lock, timeout, [&] { return change_ || !still_; });
        return change_ || !still_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    bool still_ = false, change_ = false;
    std::vector<MonitorInfo> monitors_;
    std::optional<std::string> failure_;
    std::vector<MonitorInfo> captured_;
    std::vector<std::uint8_t> pixels_;
    int enumerations_ = 0;
};

}  // namespace ovra
