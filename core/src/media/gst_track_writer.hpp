// GstTrackWriter: a TrackWriter over a GStreamer appsrc that feeds a track's payloader. Each sample
// becomes one buffer with its own duration. Its PTS, on the pipeline's running time (so the tracks
// of one connection share a timeline and the sender reports map their RTP times to one wall clock):
// - Stamp::Durations (sound): the first buffer's running time when it is written, then the sum of
//   the durations before it, so a burst of 20 ms frames keeps exact 20 ms steps;
// - Stamp::WriteTime (video): the running time when the sample is written. A frame's duration is the
//   gap since the frame before it, so a sum of durations would stamp each frame with its
//   predecessor's time and turn every change of the capture rate into jitter at the viewer.
// Outside a playing pipeline (no clock) running time counts as 0. Writing never blocks: the appsrc
// is live, time-formatted, does not stamp buffers itself and, when its queue is full, drops the
// oldest buffers. A refused push (flushing, end of stream, not linked, error) fails the write with
// the flow's name.
#pragma once

#include "media/track_writer.hpp"

#include <mutex>

typedef struct _GstElement GstElement;

namespace ovra {

class GstTrackWriter final : public TrackWriter {
public:
    enum class Stamp { Durations, WriteTime };

    // Takes a reference to `appsrc` and sets its properties; `caps` (may be empty) is set as its caps.
    GstTrackWriter(GstElement* appsrc, const char* caps, Stamp stamp = Stamp::Durations);
    ~GstTrackWriter() override;
    GstTrackWriter(const GstTrackWriter&) = delete;
    GstTrackWriter& operator=(const GstTrackWriter&) = delete;

    Task<TextResult<>> write_sample(MediaSample sample) override;

    // Pushes at once (what write_sample does, for callers outside the runtime).
    TextResult<> push(MediaSample sample);

private:
    GstElement* appsrc_;
    Stamp stamp_;
    std::mutex m_;
    bool started_ = false;
    std::uint64_t last_pts_ns_ = 0, next_pts_ns_ = 0;
};

}  // namespace ovra
