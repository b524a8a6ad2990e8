// The input handlers: every road that carries the viewer's input packets takes each packet through
// the same steps: parse, replay check against the road's cell, store the packet's sequence number in
// the cell (also for ResetState, before injecting), inject through input_injector(). A packet that
// fails is dropped with one line on standard error; nothing goes back to the viewer.
//
//   member                              cell                                   lines ("[tag] ...")
//   on_input_control_message            the answering session's control cell   [input-control], [security input-control]
//   on_input_unreliable_message         the session's unreliable cell          [input-unreliable], [security input-unreliable]
//   core_on_input_control_message       the offering host's channel cell       as on_input_control_message
//   core_on_input_unreliable_message    the offering host's channel cell       as on_input_unreliable_message
//   handle_remote_input                 one cell for the whole process         [input], [security]; an injection
//                                                                              failure is its rejection text
//
// A channel's message handler awaits its packet's injection, so its packets are injected in order.
// When an input-control channel closes (on_input_control_close, core_on_input_control_close) and when a
// session ends (release_held_input), held modifier keys and mouse buttons are released.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "input/input_packet.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace ovra {

using ReplayCellPtr = std::shared_ptr<ReplayCell>;

Task<void> on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell);
Task<void> on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell);
Task<void> core_on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell);
Task<void> core_on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell);

// Prints "[input-control] DataChannel closed, resetting input state to prevent stuck keys." on standard
// output and releases held keys and buttons.
Task<void> on_input_control_close();
Task<void> core_on_input_control_close();

// Releases held modifier keys and mouse buttons (the end of a session); never fails.
Task<void> release_held_input();

// The page's offline-pairing road: null after an injection, a parse failure or a replay rejection
// (both only logged); the CoreError display text when the injection fails.
Task<TextResult<void>> handle_remote_input(std::vector<std::uint8_t> data);

// The process-wide cell of handle_remote_input (never reset).
ReplayCell& remote_input_replay_cell();

}  // namespace ovra
