// App: the application handle that command bodies, the event pump and session tasks receive.
// - state()/runtime(): the one EngineState (AppState) and the engine runtime, valid for the whole run.
// - emit_event(): sends a UI event (name, JSON payload text) to every listener of every window, in call
//   order; callable from any thread, never waits, a failed delivery is dropped. The path is bounded: a
//   page that falls far behind loses the oldest events it has not received (one lag line).
// - post_gui(): runs work on the GUI thread (FIFO); on_gui() awaits its result from an engine task.
// - Window operations run on the GUI thread only (call them inside on_gui).
#pragma once

#include "engine/engine_state.hpp"
#include "engine/runtime.hpp"
#include "engine/core_error.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ovra {

// A window the shell opens besides "main" (for example the privacy mask).
struct WindowSpec {
    std::string label;
    std::string page;   // asset path below the app origin, e.g. "privacy.html"
    std::string title;
    bool fullscreen = false;
    bool frameless = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

class App {
public:
    virtual ~App() = default;

    virtual EngineState& state() = 0;
    virtual std::shared_ptr<EngineState> shared_state() = 0;
    virtual Runtime& runtime() = 0;

    virtual void emit_event(std::string_view event, std::string payload_json) = 0;
    virtual void post_gui(std::move_only_function<void()> work) = 0;

    // The configuration's product name, when it sets one.
    virtual std::optional<std::string> product_name() const = 0;

    // GUI thread only.
    virtual bool has_window(std::string_view label) const = 0;
    virtual TextResult<void> create_window(const WindowSpec& spec) = 0;
    // An ordinary close request: goes through the same hook as the title-bar button.
    virtual void close_window(std::string_view label) = 0;
    // Show, unminimise and focus a window; nothing when it does not exist.
    virtual void show_window(std::string_view label) = 0;
};

// Runs `fn` on the GUI thread and resumes the calling task with its result. (The initiation lambdas are
// named locals: GCC 12 destroys a lambda with owning captures twice when it is a temporary inside a
// co_await expression.)
template <class F>
auto on_gui(App& app, F fn) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto initiation = [&app, fn = std::move(fn)](auto handler) mutable {
            app.post_gui([h = std::move(handler), fn = std::move(fn)]() mutable {
                fn();
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, std::move(h));
            });
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation),
                                                                            asio::use_awaitable);
    } else {
        auto initiation = [&app, fn = std::move(fn)](auto handler) mutable {
            app.post_gui([h = std::move(handler), fn = std::move(fn)]() mutable {
                R result = fn();
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
            });
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(std::move(initiation),
                                                                                       asio::use_awaitable);
    }
}

}  // namespace ovra
