/*
 * Turns a webrtcbin statistics structure into a LinkReport in two passes. The first walks the
 * fields and sorts the useful entries into an Entries collector; the second picks the video
 * figures by SSRC and resolves candidate pairs to their types. Resolving has to wait for the full
 * walk, as a pair may be listed before the candidates it names.
 */
#define GST_USE_UNSTABLE_API
#include "webrtc/gst/stats_report.hpp"

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ovra::gst {
namespace {

struct Entries {
    // Takes remote-inbound entries of whatever medium; only the SSRC match in read_link_report
    // narrows them to video.
    std::vector<RemoteInboundRtpStats> video;
    std::map<std::string, std::string, std::less<>> candidate_types;  // by candidate entry id
    std::vector<std::pair<std::string, std::string>> pairs;         // local and remote candidate ids
};

std::string text_field(const GstStructure* s, const char* name) {
    const gchar* v = gst_structure_get_string(s, name);
    // Building a std::string from a null pointer is undefined, so a missing field becomes an empty
    // string.
    return v ? v : "";
}

gboolean read_entry(GQuark, const GValue* value, gpointer data) {
    // TRUE keeps gst_structure_foreach going; FALSE would end the walk and lose the entries after
    // this one.
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    auto& out = *static_cast<Entries*>(data);
    const GstStructure* s = gst_value_get_structure(value);
    GstWebRTCStatsType type{};
    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
    switch (type) {
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: {
            guint ssrc = 0;
            if (!gst_structure_get_uint(s, "ssrc", &ssrc)) break;
            RemoteInboundRtpStats report{ssrc, std::nullopt, std::nullopt};
            double v = 0;
            // Each figure is set only when its field is present, so an absent one stays nullopt
            // instead of reading as 0.
            if (gst_structure_get_double(s, "round-trip-time", &v)) report.round_trip_time_s = v;
            if (gst_structure_get_double(s, "fraction-lost", &v)) report.fraction_lost = v;
            out.video.push_back(report);
            break;
        }
        case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
        case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
            out.candidate_types[text_field(s, "id")] = text_field(s, "candidate-type");
            break;
        case GST_WEBRTC_STATS_CANDIDATE_PAIR:
            out.pairs.emplace_back(text_field(s, "local-candidate-id"), text_field(s, "remote-candidate-id"));
            break;
        default: break;
    }
    return TRUE;
}

}  // namespace

LinkReport read_link_report(const GstStructure* stats, std::span<const std::uint32_t> video_ssrcs) {
    Entries entries;
    gst_structure_foreach(stats, read_entry, &entries);
    LinkReport report;
    // The caller's order decides, not the report's: given SSRCs 10 and 20 with entries for both,
    // 10 wins even if 20 was listed first.
    for (auto ssrc : video_ssrcs) {
        auto it = std::ranges::find(entries.video, ssrc, &RemoteInboundRtpStats::ssrc);
        if (it != entries.video.end()) {
            report.video = *it;
            break;
        }
    }
    for (const auto& [local, remote] : entries.pairs) {
        const auto l = entries.candidate_types.find(local);
        const auto r = entries.candidate_types.find(remote);
        if (l == entries.candidate_types.end() || r == entries.candidate_types.end()) continue;
        // The first resolved pair turns nullopt into true or false; once true, later pairs can't
        // reset it.
        report.relayed = report.relayed.value_or(false) || l->second == "relay" || r->second == "relay";
    }
    return report;
}

}  // namespace ovra::gst
