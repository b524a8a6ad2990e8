// The input handlers: every road that carries the viewer's input packets takes each packet through
// the same steps: parse, replay check against the road's cell, store the packet's sequence number in
// the cell (also for ResetState, before injecting), inject through input_injector() for the road's
// InputSession. A packet that fails is dropped with one line on standard error; nothing goes back to
// the viewer.
//
//   member                              cell                                   lines ("[tag] ...")
//   on_input_control_message            the answering session's control cell   [input-control], [security input-control]
//   on_input_unreliable_message         the session's unreliable cell          [input-unreliable], [security input-unreliable]
//   core_on_input_control_message       the offering host's channel cell       as on_input_control_message
//   core_on_input_unreliable_message    the offering host's channel cell       as on_input_unreliable_message
//   handle_remote_input                 one cell for the whole process         [input], [security]; an injection
//                                                                              failure is its rejection text
//
// A channel's events keep their order through its InputLane (one per channel, with its session):
// a handler returns once its event is injected, except that a text is typed in the background and the
// channel's later events queue behind it (at most kLaneEvents events and kLaneTextBytes of text; the
// handler waits for room), so the channel keeps being read while the text is typed. A ResetState
// releases what the session holds at once, ahead of the queued events, and again in its place among
// them. The page's offline pairing is one road with one lane, whose calls may overlap: each of its
// events is queued in the order the calls hand them in, and a call resolves once its own event is
// injected, so a key pressed after a pasted text comes after the whole text (other sessions' input
// may still go between its slices). When an input-control channel closes (on_input_control_close, core_on_input_control_close)
// that is a ResetState of its lane; when a session ends (end_input_session) its input is ended.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "input/input_injector.hpp"
#include "input/input_packet.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace ovra {

using ReplayCellPtr = std::shared_ptr<ReplayCell>;

inline constexpr std::size_t kLaneEvents = 256;
inline constexpr std::size_t kLaneTextBytes = 256 * 1024;

class InputLane;
using InputLanePtr = std::shared_ptr<InputLane>;
InputLanePtr new_input_lane(std::shared_ptr<InputSession> session);

Task<void> on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane);
Task<void> on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane);
Task<void> core_on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane);
Task<void> core_on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane);

// Prints "[input-control] DataChannel closed, resetting input state to prevent stuck keys." on standard
// output and releases what the lane's session holds.
Task<void> on_input_control_close(InputLanePtr lane);
Task<void> core_on_input_control_close(InputLanePtr lane);

// The end of a session: what it holds is released, and the rest of its input dropped. Never fails.
Task<void> end_input_session(std::shared_ptr<InputSession> session);

// The page's offline-pairing road: null after an injection, a parse failure or a replay rejection
// (both only logged); the CoreError display text when the injection fails.
Task<TextResult<void>> handle_remote_input(std::vector<std::uint8_t> data);

// The process-wide cell of handle_remote_input (never reset).
ReplayCell& remote_input_replay_cell();

}  // namespace ovra
