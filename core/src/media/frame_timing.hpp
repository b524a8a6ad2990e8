// Frame timing for measurements. When OVRA_FRAME_TIMING names a file at start, the capture loop and
// the main frame sender append one line per main frame to it, in wall-clock microseconds:
//   "captured <capture start> <capture end> <encoded> <bytes>" once the loop has encoded a frame,
//   "sent <time> <bytes>" once the sender has handed it to its track,
//   "warmed <start> <capture end> <encoded>" once a session's warm-up picture (thrown away) is encoded.
// Otherwise nothing is written and each call costs one load of a flag. Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovra::frame_timing {

bool enabled() noexcept;
std::int64_t now_us() noexcept;
void captured(std::int64_t start_us, std::int64_t end_us, std::int64_t encoded_us, std::size_t bytes);
void sent(std::int64_t at_us, std::size_t bytes);
void warmed(std::int64_t start_us, std::int64_t captured_us, std::int64_t encoded_us);

}  // namespace ovra::frame_timing
