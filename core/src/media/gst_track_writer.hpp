// GstTrackWriter: a TrackWriter over a GStreamer appsrc that feeds a track's payloader. Each sample
// becomes one buffer whose PTS is the sum of the durations written before it and whose duration is
// its own; the first is stamped with the pipeline's running time when it is written (0 outside a
// playing pipeline), so the tracks of one connection share a timeline and the sender reports map
// their RTP times to the same wall clock (a viewer that synchronises them waits for nothing). Writing never blocks: the appsrc is live, time-formatted, does not
// stamp buffers itself and, when its queue is full, drops the oldest buffers. A refused push
// (flushing, end of stream, not linked, error) fails the write with the flow's name.
#pragma once

#include "media/track_writer.hpp"

#include <mutex>

typedef struct _GstElement GstElement;

namespace ovra {

class GstTrackWriter final : public TrackWriter {
public:
    // Takes a reference to `appsrc` and sets its properties; `caps` (may be empty) is set as its caps.
    GstTrackWriter(GstElement* appsrc, const char* caps);
    ~GstTrackWriter() override;
    GstTrackWriter(const GstTrackWriter&) = delete;
    GstTrackWriter& operator=(const GstTrackWriter&) = delete;

    Task<TextResult<>> write_sample(MediaSample sample) override;

    // Pushes at once (what write_sample does, for callers outside the runtime).
    TextResult<> push(MediaSample sample);

private:
    GstElement* appsrc_;
    std::mutex m_;
    bool started_ = false;
    std::uint64_t next_pts_ns_ = 0;
};

}  // namespace ovra
