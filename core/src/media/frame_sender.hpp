// Frame senders: move encoded frames from a capture loop's queue onto a video track. Each frame's
// duration is the monotonic spacing at which frames are taken from the queue (16 ms for the first,
// then clamped to 1 ms .. 2 s), so the track's timestamps follow the real capture rate. A write may
// take at most 100 ms; a frame that cannot be written in time is lost. The main sender reports
// timeouts and failures on standard error; the foveated sender is silent. Both end when the queue
// has ended and is drained.
#pragma once

#include "engine/channel.hpp"
#include "media/capture_loop.hpp"
#include "media/track_writer.hpp"

#include <chrono>
#include <optional>

namespace ovra {

inline constexpr std::chrono::milliseconds kFrameWriteLimit{100};

// Durations of consecutive frames taken at the given monotonic times.
class FrameClock {
public:
    std::chrono::nanoseconds next(std::chrono::steady_clock::time_point now) noexcept;

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};

Task<> video_frame_sender(Channel<EncodedFrame>::Receiver frames, std::shared_ptr<TrackWriter> track);
Task<> foveated_frame_sender(Channel<EncodedFrame>::Receiver frames, std::shared_ptr<TrackWriter> track);

}  // namespace ovra
