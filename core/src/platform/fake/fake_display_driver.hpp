// DisplayDriver for unit tests: records every request's code and input bytes and answers `outcome`.
#pragma once

#include "platform/display_driver.hpp"

#include <mutex>
#include <vector>

namespace ovra::platform {

class FakeDisplayDriver final : public DisplayDriver {
public:
    struct Request {
        std::uint32_t code;
        std::vector<std::uint8_t> input;
    };
    DriverOutcome outcome = DriverOutcome::Accepted;

    DriverOutcome control(std::uint32_t code, std::span<const std::uint8_t> input) override {
        std::lock_guard lock(m_);
        requests_.push_back({code, {input.begin(), input.end()}});
        return outcome;
    }
    std::vector<Request> requests() {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    std::mutex m_;
    std::vector<Request> requests_;
};

}  // namespace ovra::platform
