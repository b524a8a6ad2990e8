// GuiLoopApp: the App handle for tests of GUI-thread ports: GUI work goes to the Qt event loop of the
// test's main thread, which plays the GUI thread; pump() turns that loop until a future is ready.
#pragma once

#include "ui/app.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <chrono>
#include <future>
#include <stdexcept>

namespace ovra::test {

class GuiLoopApp final : public App {
public:
    EngineState& state() override { return *state_; }
    std::shared_ptr<EngineState> shared_state() override { return state_; }
    Runtime& runtime() override { return runtime_; }
    void emit_event(std::string_view, std::string) override {}
    void post_gui(std::move_only_function<void()> work) override {
        auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
        QMetaObject::invokeMethod(qGuiApp, [shared] { (*shared)(); }, Qt::QueuedConnection);
    }
    std::optional<std::string> product_name() const override { return std::nullopt; }
    bool has_window(std::string_view) const override { return false; }
    TextResult<void> create_window(const WindowSpec&) override { return std::unexpected(std::string("no windows")); }
    void close_window(std::string_view) override {}
    void show_window(std::string_view) override {}

private:
    std::shared_ptr<EngineState> state_ = new_engine_state();
    Runtime runtime_{2, 2};
};

// Keeps the GUI loop turning until the future is ready.
template <class T>
T pump(std::future<T> f) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return f.get();
}

}  // namespace ovra::test
