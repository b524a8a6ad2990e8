#include "webrtc/ice_candidate.hpp"
#include "webrtc/sdp_offer.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

// The shape of a Chromium viewer's offer: one recvonly video, one recvonly audio, the data channels.
constexpr const char* kViewerOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 108 109\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=recvonly\r\n"
    "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:104 H264/90000\r\na=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\r\n"
    "a=rtpmap:106 H264/90000\r\na=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:108 H264/90000\r\na=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=recvonly\r\n"
    "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\na=rtpmap:63 red/48000/2\r\na=rtpmap:9 G722/8000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\na=sctp-port:5000\r\n";

TEST(OfferSdp, GarbageIsRefusedBeforeTheStackSeesIt) {
    for (const char* text : {"", "hello", "v=0\r\n", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\n",
                             "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nm=video\r\n", "v=1\r\no=x\r\ns=-\r\nm=video 9 X 96\r\n",
                             "v=0\r\no=x\r\ns=-\r\nm=video 9 X 96\r\nnot a line\r\n"}) {
        EXPECT_FALSE(check_session_description(text)) << text;
    }
    EXPECT_TRUE(check_session_description(kViewerOffer));
}

TEST(OfferSdp, SectionsWithTheFormatsTheHostSendsFromTheOffersOwnNumbers) {
    const auto s = offer_media_sections(kViewerOffer);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].media, "video");
    EXPECT_EQ(s[0].mid, "0");
    EXPECT_EQ(s[0].direction, SdpDirection::RecvOnly);
    EXPECT_EQ(s[0].send_payload_type, 106);  // packetization-mode 1, 42e01f
    EXPECT_EQ(s[1].media, "audio");
    EXPECT_EQ(s[1].send_payload_type, 111);
    EXPECT_EQ(s[2].media, "application");
    EXPECT_EQ(s[2].send_payload_type, std::nullopt);
}

TEST(OfferSdp, ThePlayoutDelayExtensionIdIsTakenFromItsOwnExtmapLine) {
    auto id = [](std::string extmaps) {
        return offer_media_sections("v=0\r\no=x\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 1\r\n" + extmaps)[0].playout_delay_id;
    };
    const std::string uri = " http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n";
    EXPECT_EQ(id("a=extmap:3 urn:ietf:params:rtp-hdrext:toffset\r\na=extmap:6" + uri), 6);
    EXPECT_EQ(id("a=extmap:7/recvonly" + uri), 7);
    EXPECT_EQ(id("a=extmap:15" + uri), std::nullopt);  // needs the two-byte header
    EXPECT_EQ(id("a=extmap:0" + uri), std::nullopt);
    EXPECT_EQ(id("a=extmap:x" + uri), std::nullopt);
    EXPECT_EQ(id("a=extmap:4 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay-2\r\n"), std::nullopt);
    EXPECT_EQ(offer_media_sections(kViewerOffer)[0].playout_delay_id, std::nullopt);
}

TEST(OfferSdp, H264FallsBackByProfileAndNeedsPacketizationModeOne) {
    auto video = [](std::string formats) {
        return offer_media_sections("v=0\r\no=x\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 1 2 3\r\n" + formats)[0].send_payload_type;
    };
    // Constrained baseline at another level beats plain baseline; main and high after those.
    EXPECT_EQ(video("a=rtpmap:1 H264/90000\r\na=fmtp:1 packetization-mode=1;profile-level-id=64001f\r\n"
                    "a=rtpmap:2 H264/90000\r\na=fmtp:2 packetization-mode=1;profile-level-id=42001f\r\n"
                    "a=rtpmap:3 h264/90000\r\na=fmtp:3 profile-level-id=42E034;packetization-mode=1\r\n"),
              3);
    EXPECT_EQ(video("a=rtpmap:1 H264/90000\r\na=fmtp:1 packetization-mode=1;profile-level-id=64001f\r\n"), 1);
    EXPECT_EQ(video("a=rtpmap:1 H264/90000\r\na=fmtp:1 packetization-mode=0;profile-level-id=42e01f\r\n"
                    "a=rtpmap:2 H264/90000\r\n"),
              std::nullopt);
    EXPECT_EQ(video("a=rtpmap:1 VP8/90000\r\n"), std::nullopt);
    const auto audio = offer_media_sections("v=0\r\no=x\r\ns=-\r\nm=audio 0 UDP/TLS/RTP/SAVPF 9 0\r\na=rtpmap:9 G722/8000\r\n");
    EXPECT_TRUE(audio[0].rejected);
    EXPECT_EQ(audio[0].send_payload_type, std::nullopt);
}

// Two a=rtpmap lines for one payload type were merged field by field, so neither line's format was
// the one read: each line now stands whole, and such an offer is refused before the stack sees it.
TEST(OfferSdp, ARepeatedRtpmapIsRefusedAndNeverMerged) {
    struct Case {
        const char* lines;
        std::optional<std::uint8_t> sent;  // what the section reads
    } cases[] = {
        {"a=rtpmap:111 speex/48000/2\r\na=rtpmap:111 opus\r\n", std::nullopt},
        {"a=rtpmap:111 opus/8000/2\r\na=rtpmap:111 opus/48000\r\n", std::nullopt},
        {"a=rtpmap:111 opus/48000/1\r\na=rtpmap:111 opus/48000/2\r\n", 111},  // the later line, whole
    };
    for (const auto& c : cases) {
        const std::string sdp = std::string("v=0\r\no=x\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n") + c.lines;
        EXPECT_EQ(offer_media_sections(sdp)[0].send_payload_type, c.sent) << c.lines;
        const auto checked = check_session_description(sdp);
        ASSERT_FALSE(checked) << c.lines;
        EXPECT_EQ(checked.error(), "invalid SDP: payload type 111 has two a=rtpmap lines");
    }
    // The same number in another section is another format.
    EXPECT_TRUE(check_session_description("v=0\r\no=x\r\ns=-\r\nm=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\n"
                                          "m=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\n"));
}

// Payload types and ports are numbers, as the stack reads them: "096" is 96, so VP8 and H.264 on it
// are two mappings of one type; a type above 127 cannot be sent, so it is never the one the host
// sends (its payloader would keep another); port "00" rejects its section.
TEST(OfferSdp, PayloadTypesAndPortsAreReadAsNumbers) {
    using Refusal = std::unexpected<std::string>;
    EXPECT_EQ(check_session_description("v=0\r\no=x\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                        "a=rtpmap:96 VP8/90000\r\na=rtpmap:096 H264/90000\r\n"),
              Refusal("invalid SDP: payload type 96 has two a=rtpmap lines"));
    EXPECT_EQ(check_session_description("v=0\r\no=x\r\ns=-\r\nm=video 9 X 96\r\na=rtpmap:x VP8/90000\r\n"),
              Refusal("invalid SDP: malformed a=rtpmap line"));

    const std::string h264 = " H264/90000\r\na=fmtp:";
    const std::string mode1 = " packetization-mode=1;profile-level-id=42e01f\r\n";
    auto video = [&](std::string mline, std::string formats) {
        return offer_media_sections("v=0\r\no=x\r\ns=-\r\nm=video " + mline + "\r\n" + formats)[0];
    };
    EXPECT_EQ(video("9 X 200 102", "a=rtpmap:200" + h264 + "200" + mode1 + "a=rtpmap:102" + h264 + "102" + mode1).send_payload_type,
              102);
    EXPECT_EQ(video("9 X 200", "a=rtpmap:200" + h264 + "200" + mode1).send_payload_type, std::nullopt);
    EXPECT_EQ(video("9 X 0102", "a=rtpmap:0102" + h264 + "0102" + mode1).send_payload_type, 102);
    EXPECT_TRUE(video("00 X 96", "").rejected);
    EXPECT_TRUE(video("0/2 X 96", "").rejected);
    EXPECT_FALSE(video("9 X 96", "").rejected);
}

TEST(OfferSdp, TheBundleTagIsTheFirstMidOfTheSessionsGroup) {
    const std::string head = "v=0\r\no=x\r\ns=-\r\n";
    EXPECT_EQ(bundle_tag(kViewerOffer), "0");
    EXPECT_EQ(bundle_tag(head + "a=group:LS a\r\na=group:BUNDLE  audio video\r\nm=video 9 X 96\r\n"), "audio");
    EXPECT_EQ(bundle_tag(head + "a=group:BUNDLE\r\nm=video 9 X 96\r\n"), std::nullopt);
    EXPECT_EQ(bundle_tag(head + "m=video 9 X 96\r\na=group:BUNDLE 0\r\n"), std::nullopt);  // not a session line
}

TEST(Candidates, TextsTheHostAcceptsAndRefuses) {
    struct Case {
        std::string text;
        std::string result;  // the normalised text, or the refusal
    } cases[] = {
        {"candidate:842163049 1 udp 1677729535 10.88.0.2 45678 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag abcd network-id 3 network-cost 10",
         "candidate:842163049 1 udp 1677729535 10.88.0.2 45678 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag abcd network-id 3 network-cost 10"},
        {"1 1 UDP 2015363327 127.0.0.1 40249 typ host", "candidate:1 1 UDP 2015363327 127.0.0.1 40249 typ host"},
        {"candidate:2 1 TCP 1015021823 fe80::1%lo 9 typ host tcptype active", "candidate:2 1 TCP 1015021823 fe80::1%lo 9 typ host tcptype active"},
        {"candidate:4 1 udp 1 2001:db8::7 9 typ relay raddr 0.0.0.0 rport 0", "candidate:4 1 udp 1 2001:db8::7 9 typ relay raddr 0.0.0.0 rport 0"},
        {"candidate:5 1 udp 1 10.0.0.1 9 typ prflx", "candidate:5 1 udp 1 10.0.0.1 9 typ prflx"},
        {"candidate:3 1 udp 2113937151 0c4b6f3a-3d2c-4b4f-9c1e-1f2e3d4c5b6a.local 52000 typ host generation 0",
         "candidate:3 1 udp 2113937151 0c4b6f3a-3d2c-4b4f-9c1e-1f2e3d4c5b6a.local 52000 typ host generation 0"},
        {"", ""},
        {"hello", "invalid ICE candidate: too few fields"},
        {"candidate:1 1 udp 1 10.0.0.1 99999 typ host", "invalid ICE candidate: bad port"},
        {"candidate:1 0 udp 1 10.0.0.1 9 typ host", "invalid ICE candidate: bad component id"},
        {"candidate:1 1 udp x 10.0.0.1 9 typ host", "invalid ICE candidate: bad priority"},
        {"candidate:1 1 udp 1 10.0.0.1 9 type host", "invalid ICE candidate: no candidate type"},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ host generation", "invalid ICE candidate: unpaired extension"},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ relay raddr 1.2.3.4 rport x", "invalid ICE candidate: bad related port"},
        {"candidate:1 1 udp 1 10.0.0.1;rm 9 typ host", "invalid ICE candidate: bad address"},
        // What the stack would drop without a word.
        {"candidate:1 1 udp 1 10.0.0.1 9 typ host ", "invalid ICE candidate: empty field"},
        {"candidate:1 1 udp 1 10.0.0.1  9 typ host", "invalid ICE candidate: empty field"},
        {"candidate: 1 1 udp 1 10.0.0.1 9 typ host", "invalid ICE candidate: empty field"},
        {"candidate:1 1 sctp 1 10.0.0.1 9 typ host", "invalid ICE candidate: bad transport"},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ local", "invalid ICE candidate: bad candidate type"},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ HOST", "invalid ICE candidate: bad candidate type"},
        {"candidate:1 1 udp 1 example.com 9 typ host", "invalid ICE candidate: bad address"},
        {"candidate:1 1 udp 1 localhost 9 typ host", "invalid ICE candidate: bad address"},
        {"candidate:1 1 udp 1 .local 9 typ host", "invalid ICE candidate: bad address"},
        {"candidate:1 1 udp 1 10.0.0.256 9 typ host", "invalid ICE candidate: bad address"},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ host " + std::string(1 << 20, 'a'), "invalid ICE candidate: too long"},
    };
    for (auto& c : cases) {
        auto r = check_candidate_text(c.text);
        EXPECT_EQ(r ? *r : r.error(), c.result) << c.text.substr(0, 60);
    }
}

}  // namespace
}  // namespace ovra
