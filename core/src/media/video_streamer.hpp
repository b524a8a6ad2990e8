// VideoStreamer: a session's video half: the "screen" track with the main H.264 encoder, and, when
// the session has a "foveated" track, that track with its own 400 x 400 encoder. Both encoders are
// initialised at creation (main 2560x1440 12000 kbit/s 30 fps; foveated 400x400 4000 kbit/s 60 fps).
#pragma once

#include "media/track_writer.hpp"
#include "media/video_encoder.hpp"

#include <memory>

namespace ovra {

struct VideoStreamer {
    std::shared_ptr<TrackWriter> track;
    SharedEncoder encoder;
    std::shared_ptr<TrackWriter> foveated_track;  // may be null
    SharedEncoder foveated_encoder;               // present exactly when foveated_track is

    // Fails with "Failed to init encoder: " / "Failed to init foveated encoder: " + the error's
    // debug form. `main`: a main encoder an earlier session set up, taken as it is (null: a new one).
    static TextResult<VideoStreamer> create(std::shared_ptr<TrackWriter> track,
                                            std::shared_ptr<TrackWriter> foveated_track,
                                            std::unique_ptr<VideoEncoder> main = nullptr);
};

}  // namespace ovra
