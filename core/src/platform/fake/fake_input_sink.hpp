// InputSink for unit tests: records every call's records, answers a fixed virtual screen, can refuse
// every call (sent 0 with `error`) and can take its time over each call (`call_time`, as a display
// answering over a busy connection does).
#pragma once

#include "platform/input_sink.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ovra::platform {

class FakeInputSink final : public InputSink {
public:
    using Call = std::vector<InputRecord>;

    VirtualScreen screen{0, 0, 1920, 1080};
    bool refuse = false;
    int error = 5;
    std::atomic<std::chrono::microseconds> call_time{std::chrono::microseconds(0)};

    SendResult send(std::span<const InputRecord> records) override {
        if (const auto t = call_time.load(); t.count() > 0) std::this_thread::sleep_for(t);
        std::lock_guard lock(m_);
        calls_.emplace_back(records.begin(), records.end());
        if (refuse) return {0, error};
        return {static_cast<std::uint32_t>(records.size()), 0};
    }
    VirtualScreen virtual_screen() override { return screen; }

    std::vector<Call> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::vector<Call> take_calls() {
        std::lock_guard lock(m_);
        return std::exchange(calls_, {});
    }

private:
    mutable std::mutex m_;
    std::vector<Call> calls_;
};

}  // namespace ovra::platform
