// The playout-delay extension on a real payloader: every RTP packet of an H.264 frame carries the
// negotiated one-byte id with a minimum and maximum of 0.
#include "media/h264_encoder.hpp"
#include "webrtc/gst/playout_delay_extension.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/rtp/gstrtphdrext.h>
#include <gtest/gtest.h>

#include <vector>

namespace ovra {
namespace {

// Encodes one noisy picture, pushes it through a live appsrc, payloader and appsink pipeline, and
// inspects the RTP packets that come out. The extension has to be on the payloader before the
// frame is pushed, since headers are written as packets are made. End of stream follows the only
// frame, which lets the pull loop finish by itself.
TEST(PlayoutDelayExtension, EveryPacketOfAFrameSaysNoDelay) {
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
        "rtph264pay name=pay mtu=1200 aggregate-mode=zero-latency ! appsink name=sink sync=false",
        nullptr);
    ASSERT_TRUE(pipeline);
    GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
    GstRTPHeaderExtension* ext = make_playout_delay_extension(9);
    g_signal_emit_by_name(pay, "add-extension", ext);
    gst_object_unref(ext);
    gst_object_unref(pay);
    // ASYNC is the expected result: the appsink cannot preroll until a buffer reaches it, and none
    // has been pushed yet.
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);

    // A key frame of four slices, larger than one packet.
    H264Encoder enc;
    ASSERT_TRUE(enc.init({320, 240, 2000, 30}));
    std::vector<std::uint8_t> px(320 * 240 * 4);
    // Varied bytes compress badly, which keeps the frame large: index 1 gives 7919 >> 3 = 989,
    // stored as 221.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 7919 >> 3);
    auto au = enc.encode(px, 320, 240);
    ASSERT_TRUE(au);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstBuffer* buf = gst_buffer_new_memdup(au->data(), au->size());
    GST_BUFFER_PTS(buf) = 0;
    // The push takes ownership of the buffer, so it is not unreferenced here.
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buf), GST_FLOW_OK);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);

    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    int packets = 0;
    // A null sample ends the loop, either at end of stream or after ten seconds without a packet.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        ASSERT_TRUE(gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp));
        gpointer data = nullptr;
        guint size = 0;
        EXPECT_TRUE(gst_rtp_buffer_get_extension_onebyte_header(&rtp, 9, 0, &data, &size)) << "packet " << packets;
        // Must stop the test on a mismatch: without the extension, size stays 0 and data null, and
        // the reads below would dereference it.
        ASSERT_EQ(size, 3u);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Two 12-bit delays fill the three bytes, so the OR is 0 only when both are 0.
        EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
        gst_rtp_buffer_unmap(&rtp);
        gst_sample_unref(sample);
        ++packets;
    }
    // Guards against a pass with no packets, where the checks in the loop never run.
    EXPECT_GT(packets, 4);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

}  // namespace
}  // namespace ovra
