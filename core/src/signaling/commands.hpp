// The page's signaling commands, as engine functions the command table calls.
// - start_native_signaling: stores the pin, fires the running task's abort signal (then waits 300 ms),
//   installs a new abort signal and a new outgoing queue (capacity 100) and starts a new signaling
//   task on a strand of the caller's executor. The abort slot stays locked throughout, so concurrent
//   calls run one after the other and only the newest task is fed by the queue in the slot.
// - send_custom_signaling_message: puts the text unchanged into the outgoing queue (waiting for
//   room); rejects with "信令連線未建立" before any start and "發送信令失敗: channel closed" when the
//   queue has closed. Success means only that the text entered the queue.
// - update_native_pin: replaces the stored pin and prints "[Native] PIN 碼已同步更新".
#pragma once

#include "engine/core_error.hpp"
#include "engine/engine_state.hpp"
#include "signaling/config.hpp"

#include <memory>
#include <string>

namespace ovra {

inline constexpr auto kSignalingRestartPause = std::chrono::milliseconds(300);

Task<void> start_native_signaling(std::shared_ptr<EngineState> state, std::string my_id, std::string pin,
                                  SignalingConfig config);
Task<TextResult<void>> send_custom_signaling_message(EngineState& state, std::string message);
Task<void> update_native_pin(EngineState& state, std::string pin);

}  // namespace ovra
