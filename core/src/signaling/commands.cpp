/*
 * Connects page commands to the signaling task through three slots in EngineState, each behind its
 * own lock: the pin, the abort sender and the outgoing queue's sender. Starting fills all three
 * and hands the receiving ends to the new task; sending and pin updates then touch just their own
 * slot.
 */
#include "signaling/commands.hpp"

#include "signaling/client.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cstdio>

namespace ovra {

Task<void> start_native_signaling(std::shared_ptr<EngineState> state, std::string my_id, std::string pin,
                                  SignalingConfig config) {
    {
        // The inner scope releases the pin lock before the abort slot is awaited, so pin users are
        // not held up by the restart pause.
        auto stored = co_await state->pin->lock();
        *stored = std::move(pin);
    }
    auto abort_slot = co_await state->signaling_abort.lock();
    if (*abort_slot) {
        (*abort_slot)->close();  // fires: the running task ends at its next check
        abort_slot->reset();
        asio::steady_timer pause(co_await asio::this_coro::executor, kSignalingRestartPause);
        boost::system::error_code ignored;
        // redirect_error puts a timer error into ignored instead of throwing it.
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    auto [abort_tx, abort_rx] = Channel<std::monostate>::make(1);
    *abort_slot = std::move(abort_tx);

    auto [queue_tx, queue_rx] = Channel<std::string>::make(kSignalingQueueCapacity);
    {
        auto queue_slot = co_await state->signaling_queue.lock();
        *queue_slot = std::move(queue_tx);
    }
    spawn_signaling_task(co_await asio::this_coro::executor, state, std::move(my_id), std::move(abort_rx), std::move(queue_rx), std::move(config));
}

Task<TextResult<void>> send_custom_signaling_message(EngineState& state, std::string message) {
    std::optional<SignalingSender> queue;
    {
        auto slot = co_await state.signaling_queue.lock();
        // Copies the sender so that the slot is unlocked before send(), which may wait for room;
        // holding the lock there would block a restart from installing its new queue.
        queue = *slot;
    }
    if (!queue) co_return std::unexpected(std::string("信令連線未建立"));
    if (!co_await queue->send(std::move(message))) {
        co_return std::unexpected(std::string("發送信令失敗: channel closed"));
    }
    co_return TextResult<void>{};
}

Task<void> update_native_pin(EngineState& state, std::string pin) {
    {
        auto stored = co_await state.pin->lock();
        *stored = std::move(pin);
    }
    std::fputs("[Native] PIN 碼已同步更新\n", stdout);
    std::fflush(stdout);
}

}  // namespace ovra
