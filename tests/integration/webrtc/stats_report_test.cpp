// The link's figures read from a statistics report laid out as webrtcbin 1.22 writes it: the selected
// pair names its candidates by id, and the candidate entries carry each other's entry type.
#define GST_USE_UNSTABLE_API
#include "webrtc/gst/stats_report.hpp"

#include "webrtc/gst/gst_ptr.hpp"

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra::gst {
namespace {

// A report with the two video reports (SSRC 11 without a round-trip time, 22 with one), a transport
// and, when `local` and `remote` are given, the selected pair and its two candidates.
StructurePtr report(const char* local, const char* remote, bool pair = true) {
    gst_init(nullptr, nullptr);
    GstStructure* all = gst_structure_new_empty("application/x-webrtc-stats");
    auto add = [&](const char* id, GstStructure* entry) {
        gst_structure_set(entry, "id", G_TYPE_STRING, id, nullptr);
        gst_structure_set(all, id, GST_TYPE_STRUCTURE, entry, nullptr);
        gst_structure_free(entry);
    };
    add("transport-stream_0", gst_structure_new("transport", "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                                GST_WEBRTC_STATS_TRANSPORT, nullptr));
    add("rtp-remote-inbound-stream-stats_11",
        gst_structure_new("a", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "ssrc",
                          G_TYPE_UINT, 11u, "fraction-lost", G_TYPE_DOUBLE, 0.5, nullptr));
    add("rtp-remote-inbound-stream-stats_22",
        gst_structure_new("b", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "ssrc",
                          G_TYPE_UINT, 22u, "round-trip-time", G_TYPE_DOUBLE, 0.04, "fraction-lost", G_TYPE_DOUBLE,
                          0.01, nullptr));
    if (local) {
        // As 1.22 files them: the local candidate under the remote type and the other way round.
        add("ice-candidate-local_0_10.0.0.1_5000",
            gst_structure_new("c", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_REMOTE_CANDIDATE,
                              "candidate-type", G_TYPE_STRING, local, nullptr));
        add("ice-candidate-remote_0_10.0.0.2_6000",
            gst_structure_new("d", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_LOCAL_CANDIDATE,
                              "candidate-type", G_TYPE_STRING, remote, nullptr));
    }
    if (pair)
        add("candidate-pair_x",
            gst_structure_new("e", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_CANDIDATE_PAIR,
                              "local-candidate-id", G_TYPE_STRING, "ice-candidate-local_0_10.0.0.1_5000",
                              "remote-candidate-id", G_TYPE_STRING, "ice-candidate-remote_0_10.0.0.2_6000", nullptr));
    return StructurePtr(all);
}

TEST(StatsReport, TheSelectedPairTellsWhetherTheLinkIsRelayed) {
    struct Case {
        const char* what;
        const char* local;
        const char* remote;
        bool pair;
        std::optional<bool> relayed;
    } cases[] = {
        {"host to host", "host", "host", true, false},
        {"through the viewer's relay", "host", "relay", true, true},
        {"through the host's relay", "relay", "srflx", true, true},
        {"reflexive both ways", "srflx", "prflx", true, false},
        {"no pair selected yet", nullptr, nullptr, false, std::nullopt},
        {"a pair whose candidates are missing", nullptr, nullptr, true, std::nullopt},
    };
    const std::uint32_t ssrcs[] = {22};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = report(c.local, c.remote, c.pair);
        EXPECT_EQ(read_link_report(r.get(), ssrcs).relayed, c.relayed);
    }
}

TEST(StatsReport, TheVideoReportOfTheFirstTrackThatHasOne) {
    const auto r = report("host", "host");
    const std::uint32_t first_without[] = {33, 22, 11};
    EXPECT_EQ(read_link_report(r.get(), first_without).video, (RemoteInboundRtpStats{22, 0.04, 0.01}));
    const std::uint32_t first[] = {11, 22};
    EXPECT_EQ(read_link_report(r.get(), first).video, (RemoteInboundRtpStats{11, std::nullopt, 0.5}));
    EXPECT_EQ(read_link_report(r.get(), {}).video, std::nullopt);
}

}  // namespace
}  // namespace ovra::gst
