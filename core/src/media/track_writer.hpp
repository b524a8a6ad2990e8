// TrackWriter: where a session's media samples go (one per WebRTC track). A sample is one encoded
// access unit or Opus packet and its duration; the track advances its RTP clock by the duration after
// stamping the sample. write_sample completes when the sample is handed over or refused.
// on_key_frame_request: a handler called (on any thread) each time the receiver asks for a key frame
// (an RTCP picture-loss or full-intra request); tracks that cannot tell never call it.
// has_sender: whether samples written now can leave at all.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace ovra {

struct MediaSample {
    std::vector<std::uint8_t> data;
    std::chrono::nanoseconds duration{0};
};

class TrackWriter {
public:
    virtual ~TrackWriter() = default;
    // Fails with the stack's error text (for example a track with no negotiated sender).
    virtual Task<TextResult<>> write_sample(MediaSample sample) = 0;
    virtual void on_key_frame_request(std::function<void()> /*handler*/) {}
    // Whether a sample written now can be sent: false while the track has no negotiated sender (the
    // viewer's offer had no media section for it), so its producer can skip the work.
    virtual bool has_sender() const { return true; }
};

}  // namespace ovra
