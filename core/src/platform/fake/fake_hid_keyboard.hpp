// HidKeyboard for unit tests: records each report with the time it was written; the report with a
// given number (0-based) can be refused with an error number. Shared by the test and the code under
// test, so it outlives the handle that opened it.
#pragma once

#include "platform/hid_device.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace ovra::platform {

class FakeHidKeyboard {
public:
    struct Written {
        HidKeyboardReport report;
        std::chrono::steady_clock::time_point at;
    };

    std::optional<std::size_t> refuse_report;  // number of the report to refuse
    int refuse_error = 5;
    std::optional<std::string> open_error;     // vhid_open fails with this text

    // An opener as the lock-screen login takes it.
    auto opener() {
        return [this]() -> TextResult<std::unique_ptr<HidKeyboard>> {
            std::lock_guard lock(m_);
            ++opens_;
            if (open_error) return std::unexpected(*open_error);
            return std::unique_ptr<HidKeyboard>(std::make_unique<Handle>(*this));
        };
    }

    std::vector<Written> written() const {
        std::lock_guard lock(m_);
        return written_;
    }
    std::vector<HidKeyboardReport> reports() const {
        std::vector<HidKeyboardReport> out;
        for (auto& w : written()) out.push_back(w.report);
        return out;
    }
    int opens() const {
        std::lock_guard lock(m_);
        return opens_;
    }
    int closes() const {
        std::lock_guard lock(m_);
        return closes_;
    }

private:
    class Handle final : public HidKeyboard {
    public:
        explicit Handle(FakeHidKeyboard& owner) : owner_(owner) {}
        ~Handle() override {
            std::lock_guard lock(owner_.m_);
            ++owner_.closes_;
        }
        int write_report(const HidKeyboardReport& report) override {
            std::lock_guard lock(owner_.m_);
            const std::size_t number = owner_.attempts_++;
            if (owner_.refuse_report == number) return owner_.refuse_error;
            owner_.written_.push_back({report, std::chrono::steady_clock::now()});
            return 0;
        }

    private:
        FakeHidKeyboard& owner_;
    };

    mutable std::mutex m_;
    std::vector<Written> written_;
    std::size_t attempts_ = 0;
    int opens_ = 0;
    int closes_ = 0;
};

}  // namespace ovra::platform
