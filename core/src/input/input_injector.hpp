// InputInjector: performs input events on one worker thread of its own, in the order they are handed
// in. A caller awaits its event's outcome, so a channel's events stay in order; events of different
// callers never interleave inside one event (a text is typed whole before the next event).
// input_injector() is the process's injector, on the XTest sink of $DISPLAY unless a test installed
// another sink with install_input_sink() (which takes effect for the next event; none restores the
// XTest sink of $DISPLAY).
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "input/input_packet.hpp"
#include "platform/input_sink.hpp"

#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <mutex>

namespace ovra {

class InputInjector {
public:
    explicit InputInjector(std::shared_ptr<platform::InputSink> sink) : sink_(std::move(sink)) {}
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;
    ~InputInjector() { worker_.join(); }

    Task<CoreResult<void>> inject(InputEvent event);

    void set_sink(std::shared_ptr<platform::InputSink> sink);

private:
    std::shared_ptr<platform::InputSink> sink();

    std::mutex m_;
    std::shared_ptr<platform::InputSink> sink_;
    asio::thread_pool worker_{1};
};

InputInjector& input_injector();
void install_input_sink(std::shared_ptr<platform::InputSink> sink);

}  // namespace ovra
