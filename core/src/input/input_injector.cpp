/*
 * Funnels input from all sessions onto a one-thread pool, which is why a session's set of held
 * keys needs no lock. inject() and end() hop from the caller to that thread with co_spawn; there
 * perform() types a text in slices, releases what is held, or passes the event on whole. The sink
 * pointer is shared with other threads, so each use takes its own copy under the mutex.
 */
#include "input/input_injector.hpp"

#include "input/input_injection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace ovra {
namespace {

using platform::KeyboardRecord;

// A key as a session holds it: its key-down record, packed.
std::uint64_t key_id(const KeyboardRecord& k) {
    // vk takes bits 48 to 63, scan bits 32 to 47 and flags the low 32, so key_of() can undo it
    // without loss: vk 0x41, scan 0x1E, flags 8 give 0x0041001E00000008.
    return (std::uint64_t(k.vk) << 48) | (std::uint64_t(k.scan) << 32) | k.flags;
}
KeyboardRecord key_of(std::uint64_t id) {
    return {static_cast<std::uint16_t>(id >> 48), static_cast<std::uint16_t>(id >> 32), static_cast<std::uint32_t>(id)};
}

}  // namespace

InputInjector::~InputInjector() {
    // Set before the join, so that queued events and half-typed texts see it and finish early
    // instead of being carried out in full while the destructor waits.
    stopping_ = true;
    worker_.join();
}

Task<CoreResult<void>> InputInjector::inject(std::shared_ptr<InputSession> session, InputEvent event) {
    co_return co_await asio::co_spawn(worker_, perform(std::move(session), std::move(event)), asio::use_awaitable);
}

Task<void> InputInjector::end(std::shared_ptr<InputSession> session) {
    // The flag goes up before the release is queued, so no event that runs after the release can
    // add a held key. A second caller returns at once, without waiting for that release.
    if (session->ended_.exchange(true)) co_return;
    auto work = [this, session]() -> Task<void> {
        release(*session);
        co_return;
    };
    // The lambda itself is handed over, not its result: co_spawn then keeps the captured session
    // alive for as long as the coroutine runs.
    co_await asio::co_spawn(worker_, std::move(work), asio::use_awaitable);
}

// On the injection thread.
Task<CoreResult<void>> InputInjector::perform(std::shared_ptr<InputSession> session, InputEvent event) {
    if (session->ended() || stopping_) co_return CoreResult<void>{};
    // The text is viewed, not copied; it lives in this coroutine's own event parameter, which
    // outlasts the awaited type().
    if (auto* text = std::get_if<input::TextInput>(&event)) co_return co_await type(*session, text->text);
    if (std::holds_alternative<input::ResetState>(event)) {
        release(*session);
        co_return CoreResult<void>{};
    }
    // Press and release both build the key-down record, so a KeyUp finds the id its KeyDown
    // stored. The key is noted before it is injected, so one whose press fails is still released
    // later.
    if (auto* down = std::get_if<input::KeyDown>(&event)) session->held_.insert(key_id(build_key_input(down->key_code, false)));
    if (auto* up = std::get_if<input::KeyUp>(&event)) session->held_.erase(key_id(build_key_input(up->key_code, false)));
    co_return simulate_input_event(*sink(), event);
}

// On the injection thread: a slice, then the back of the thread's queue for the next one.
Task<CoreResult<void>> InputInjector::type(const InputSession& session, std::string_view text) {
    for (std::size_t at = 0;;) {
        const std::size_t end = text_slice_end(text, at, kTextSlice);
        if (auto r = type_text(*sink(), text.substr(at, end - at)); !r) co_return r;
        at = end;
        if (at == text.size()) co_return CoreResult<void>{};
        // Without CR LF pairs, 40 characters go out as 16, 16 and 8, with two such requeues
        // between them. The session may end during the wait, hence the check that follows.
        co_await asio::post(worker_.get_executor(), asio::use_awaitable);
        if (session.ended() || stopping_) co_return CoreResult<void>{};
    }
}

// On the injection thread.
void InputInjector::release(InputSession& session) {
    std::vector<KeyboardRecord> held;
    for (std::uint64_t id : session.held_) held.push_back(key_of(id));
    session.held_.clear();
    reset_state(*sink(), held);
}

void InputInjector::set_sink(std::shared_ptr<platform::InputSink> sink) {
    if (!sink) sink = platform::make_xtest_input_sink();
    std::lock_guard lock(m_);
    sink_ = std::move(sink);
}

std::shared_ptr<platform::InputSink> InputInjector::sink() {
    std::lock_guard lock(m_);
    // Returning a copy keeps a sink alive through the call that uses it, even if set_sink()
    // replaces it meanwhile.
    return sink_;
}

InputInjector& input_injector() {
    static InputInjector injector(std::shared_ptr<platform::InputSink>(platform::make_xtest_input_sink()));
    return injector;
}

void install_input_sink(std::shared_ptr<platform::InputSink> sink) { input_injector().set_sink(std::move(sink)); }

}  // namespace ovra
