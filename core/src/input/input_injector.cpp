#include "input/input_injector.hpp"

#include "input/input_injection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ovra {

Task<CoreResult<void>> InputInjector::inject(InputEvent event) {
    auto work = [sink = sink(), event = std::move(event)]() -> Task<CoreResult<void>> {
        co_return simulate_input_event(*sink, event);
    };
    co_return co_await asio::co_spawn(worker_, std::move(work), asio::use_awaitable);
}

void InputInjector::set_sink(std::shared_ptr<platform::InputSink> sink) {
    if (!sink) sink = platform::make_xtest_input_sink();
    std::lock_guard lock(m_);
    sink_ = std::move(sink);
}

std::shared_ptr<platform::InputSink> InputInjector::sink() {
    std::lock_guard lock(m_);
    return sink_;
}

InputInjector& input_injector() {
    static InputInjector injector(std::shared_ptr<platform::InputSink>(platform::make_xtest_input_sink()));
    return injector;
}

void install_input_sink(std::shared_ptr<platform::InputSink> sink) { input_injector().set_sink(std::move(sink)); }

}  // namespace ovra
