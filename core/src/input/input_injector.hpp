// InputInjector: performs input events on one thread of its own (the injection thread), each for the
// InputSession whose viewer sent it.
// - A session's key-downs and key-ups keep count of the keys it holds; a ResetState releases the
//   modifier keys and the three buttons, then every other key the session holds.
// - A text is typed kTextSlice characters at a time: events and releases handed in meanwhile, from
//   any session, run between two slices, so no text holds the thread for longer than one slice.
// - end() ends a session once: what it holds is released as by a ResetState, the rest of a text it
//   is typing and all its later events are dropped (they succeed and do nothing).
// - inject() resolves with the event's outcome, a text's once it is typed (or cut by its session's
//   end). A caller that awaits each event before handing in the next keeps its events in order.
// input_injector() is the process's injector, on the XTest sink of $DISPLAY unless a test installed
// another sink with install_input_sink() (which takes effect for the next event or text slice; none
// restores the XTest sink of $DISPLAY).
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "input/input_packet.hpp"
#include "platform/input_sink.hpp"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace ovra {

// The characters of a text typed in one go on the injection thread.
inline constexpr std::size_t kTextSlice = 16;

// One viewer's input: an answering session, an offering host's call, the page's offline pairing.
class InputSession {
public:
    bool ended() const noexcept { return ended_.load(); }

private:
    friend class InputInjector;
    std::atomic<bool> ended_{false};
    std::set<std::uint64_t> held_;  // keys pressed and not released (injection thread only)
};

class InputInjector {
public:
    explicit InputInjector(std::shared_ptr<platform::InputSink> sink) : sink_(std::move(sink)) {}
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;
    // Texts still being typed stop at their next slice.
    ~InputInjector();

    Task<CoreResult<void>> inject(std::shared_ptr<InputSession> session, InputEvent event);
    Task<void> end(std::shared_ptr<InputSession> session);

    // The injection thread, for work that must keep its place among the injections.
    asio::thread_pool::executor_type executor() { return worker_.get_executor(); }

    void set_sink(std::shared_ptr<platform::InputSink> sink);

private:
    std::shared_ptr<platform::InputSink> sink();
    Task<CoreResult<void>> perform(std::shared_ptr<InputSession> session, InputEvent event);
    Task<CoreResult<void>> type(const InputSession& session, std::string_view text);
    void release(InputSession& session);

    std::mutex m_;
    std::shared_ptr<platform::InputSink> sink_;
    std::atomic<bool> stopping_{false};
    asio::thread_pool worker_{1};
};

InputInjector& input_injector();
void install_input_sink(std::shared_ptr<platform::InputSink> sink);

}  // namespace ovra
