// TrackWriter: where a session's media samples go (one per WebRTC track). A sample is one encoded
// access unit or Opus packet and its duration; the track advances its RTP clock by the duration after
// stamping the sample. write_sample completes when the sample is handed over or refused.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"

#include <chrono>
#include <cstdint>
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
};

}  // namespace ovra
