/*
 * Hands encoded samples to a GStreamer appsrc as timestamped buffers. push wraps the bytes, works
 * out the stamp under m_ from what the previous sample left behind, then pushes the buffer and
 * turns the flow result into success or an error text. write_sample is the same call in coroutine
 * form.
 */
#include "media/gst_track_writer.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <string>

namespace ovra {

GstTrackWriter::GstTrackWriter(GstElement* appsrc, const char* caps, Stamp stamp)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), stamp_(stamp) {
    // Time format matches the nanosecond stamps set in push, and do-timestamp must stay off or the
    // appsrc would replace them. A max-bytes of 0 lifts the byte limit, so the size of a frame
    // does not matter to the 30-buffer limit.
    g_object_set(appsrc_, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block", FALSE,
                 "max-buffers", static_cast<guint64>(30), "max-bytes", static_cast<guint64>(0), "leaky-type",
                 GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
    if (caps && *caps) {
        GstCaps* c = gst_caps_from_string(caps);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), c);
        gst_caps_unref(c);
    }
}

namespace {

// The running time of the element's pipeline now; 0 when it has no clock yet (not playing).
std::uint64_t running_time_ns(GstElement* element) {
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // The comparison also keeps the unsigned subtraction from wrapping when the clock is behind
    // the base time.
    return now != GST_CLOCK_TIME_NONE && now > base ? now - base : 0;
}

}  // namespace

GstTrackWriter::~GstTrackWriter() { gst_object_unref(appsrc_); }

TextResult<> GstTrackWriter::push(MediaSample sample) {
    const auto duration = static_cast<std::uint64_t>(sample.duration.count());
    const gsize size = sample.data.size();
    // The vector moves to the heap so that the buffer can use its bytes without a copy; the
    // callback deletes it when GStreamer releases the memory.
    auto* owned = new std::vector<std::uint8_t>(std::move(sample.data));
    GstBuffer* buf = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, owned->data(), size, 0, size, owned,
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    {
        std::lock_guard lock(m_);
        std::uint64_t pts = next_pts_ns_;
        if (stamp_ == Stamp::WriteTime) {
            // The + 1 keeps stamps strictly rising when the clock has not advanced: without a
            // clock they run 0, 1, 2.
            pts = started_ ? std::max(last_pts_ns_ + 1, running_time_ns(appsrc_)) : running_time_ns(appsrc_);
        } else if (!started_) {
            // Later samples take next_pts_ns_: a first stamp of 500 ms with 20 ms samples gives
            // 500, 520, 540 ms.
            pts = running_time_ns(appsrc_);
        }
        started_ = true;
        GST_BUFFER_PTS(buf) = pts;
        GST_BUFFER_DURATION(buf) = duration;
        last_pts_ns_ = pts;
        next_pts_ns_ = pts + duration;
    }
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buf);  // takes the buffer
    if (flow != GST_FLOW_OK) return std::unexpected(std::string("sample refused: ") + gst_flow_get_name(flow));
    return {};
}

Task<TextResult<>> GstTrackWriter::write_sample(MediaSample sample) { co_return push(std::move(sample)); }

}  // namespace ovra
