// FakeApp: the App interface without a GUI, for unit tests. Records every emitted UI event; GUI work
// runs on a private thread in order; windows are a set of labels.
#pragma once

#include "ui/app.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ovra::test {

struct EmittedEvent {
    std::string name;
    std::string payload;
    friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class FakeApp final : public App {
public:
    FakeApp() : runtime_(2, 2), gui_thread_([this] { gui_.run(); }) {}
    ~FakeApp() override {
        guard_.reset();
        gui_thread_.join();
        runtime_.shutdown();
        // The state goes while the runtime still exists: dropping its channels wakes parked tasks
        // through the runtime's executor (the handlers are queued and freed with the runtime).
        state_.reset();
    }

    EngineState& state() override { return *state_; }
    std::shared_ptr<EngineState> shared_state() override { return state_; }
    Runtime& runtime() override { return runtime_; }

    void emit_event(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_);
        events_.push_back({std::string(event), std::move(payload_json)});
        cv_.notify_all();
    }
    void post_gui(std::move_only_function<void()> work) override {
        auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
        asio::post(gui_, [shared] { (*shared)(); });
    }
    std::optional<std::string> product_name() const override { return "ovra_Client"; }
    bool has_window(std::string_view label) const override { return windows_.contains(std::string(label)); }
    TextResult<void> create_window(const WindowSpec& spec) override {
        windows_.insert(spec.label);
        return {};
    }
    void close_window(std::string_view label) override { windows_.erase(std::string(label)); }
    void show_window(std::string_view) override {}

    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    // Waits until at least n events were emitted (or a few seconds passed).
    std::vector<EmittedEvent> wait_events(std::size_t n) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
        return events_;
    }

private:
    std::shared_ptr<EngineState> state_ = new_engine_state();
    Runtime runtime_;
    asio::io_context gui_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(gui_);
    std::thread gui_thread_;
    std::set<std::string> windows_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<EmittedEvent> events_;
};

}  // namespace ovra::test
