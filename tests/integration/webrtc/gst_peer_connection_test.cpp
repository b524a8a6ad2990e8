// The webrtcbin layer against itself on loopback: a "viewer" connection of the layer offers data
// channels, the "host" connection answers with its tracks and its own channel, candidates are
// trickled both ways, and the channels, states and close behave as the DataChannel and
// PeerConnection contracts say. Gathering is limited to 127.0.0.1 and no STUN or TURN server is set,
// so nothing leaves the machine.
#include "webrtc/sdp_offer.hpp"
#include "webrtc/webrtc_api.hpp"

#include "unit/webrtc/session_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace ovra {
namespace {

using namespace std::chrono_literals;

// What one side's handlers saw.
struct Seen {
    std::mutex m;
    std::vector<PeerConnectionState> peer;
    std::vector<IceConnectionState> ice;
    std::vector<std::shared_ptr<DataChannel>> channels;
    std::map<std::string, std::vector<std::string>> messages;  // by label
    std::map<std::string, int> opens, closes;
    int concurrent = 0, max_concurrent = 0;

    template <class F>
    auto with(F f) {
        std::lock_guard lock(m);
        return f(*this);
    }
};

Task<void> record_peer(std::shared_ptr<Seen> seen, PeerConnectionState s) {
    seen->with([&](Seen& x) { x.peer.push_back(s); });
    co_return;
}
Task<void> record_ice(std::shared_ptr<Seen> seen, IceConnectionState s) {
    seen->with([&](Seen& x) { x.ice.push_back(s); });
    co_return;
}
Task<void> record_open(std::shared_ptr<Seen> seen, std::string label) {
    seen->with([&](Seen& x) { x.opens[label]++; });
    co_return;
}
Task<void> record_close(std::shared_ptr<Seen> seen, std::string label) {
    seen->with([&](Seen& x) { x.closes[label]++; });
    co_return;
}
// Slow on purpose: a second message delivered before this one ends would show as concurrency.
Task<void> record_message(std::shared_ptr<Seen> seen, std::string label, std::vector<std::uint8_t> bytes) {
    seen->with([&](Seen& x) { x.max_concurrent = std::max(x.max_concurrent, ++x.concurrent); });
    asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
    co_await t.async_wait(asio::use_awaitable);
    seen->with([&](Seen& x) {
        --x.concurrent;
        x.messages[label].emplace_back(bytes.begin(), bytes.end());
    });
}

void watch(const std::shared_ptr<DataChannel>& c, const std::shared_ptr<Seen>& seen) {
    const std::string label = c->label();
    c->set_open_handler([seen, label] { return record_open(seen, label); });
    c->set_close_handler([seen, label] { return record_close(seen, label); });
    c->set_message_handler([seen, label](std::vector<std::uint8_t> b) { return record_message(seen, label, std::move(b)); });
}

std::shared_ptr<Seen> observe(PeerConnection& pc) {
    auto seen = std::make_shared<Seen>();
    pc.set_peer_state_handler([seen](PeerConnectionState s) { return record_peer(seen, s); });
    pc.set_ice_state_handler([seen](IceConnectionState s) { return record_ice(seen, s); });
    pc.set_data_channel_handler([seen](std::shared_ptr<DataChannel> c) {
        watch(c, seen);
        seen->with([&](Seen& x) { x.channels.push_back(c); });
    });
    return seen;
}

// Each side's candidates go to the other once it has its remote description.
void trickle(Runtime& rt, PeerConnection& from, std::shared_ptr<PeerConnection> to) {
    from.set_local_candidate_handler([&rt, to](std::optional<IceCandidateInit> c) {
        if (!c) return;
        asio::post(rt.executor(), [to, c = *c] {
            for (int i = 0; i < 200; ++i) {
                auto r = to->add_ice_candidate(c);
                if (r || r.error() != "remote description is not set") return;
                std::this_thread::sleep_for(10ms);
            }
        });
    });
}

// Offer, answer and candidates between a viewer and a host connection; `trickled`: whether the
// candidates are passed on at all (a viewer that vanishes after its offer passes none). Returns the
// answer's text, or nullopt when a step failed (the failure is reported).
std::optional<std::string> negotiate(Runtime& rt, const std::shared_ptr<PeerConnection>& viewer,
                                     const std::shared_ptr<PeerConnection>& host, bool trickled) {
    if (trickled) {
        trickle(rt, *host, viewer);
        trickle(rt, *viewer, host);
    }
    auto failed = [](const std::string& text) -> std::optional<std::string> {
        ADD_FAILURE() << text;
        return std::nullopt;
    };
    auto offer = test::run_task([&] { return viewer->create_offer(); });
    if (!offer) return failed(offer.error());
    if (auto ok = test::run_task([&] { return viewer->set_local_description(*offer); }); !ok) return failed(ok.error());
    if (auto ok = test::run_task([&] { return host->set_remote_description(*offer); }); !ok) return failed(ok.error());
    auto answer = test::run_task([&] { return host->create_answer(); });
    if (!answer) return failed(answer.error());
    if (auto ok = test::run_task([&] { return host->set_local_description(*answer); }); !ok) return failed(ok.error());
    if (auto ok = test::run_task([&] { return viewer->set_remote_description(*answer); }); !ok) return failed(ok.error());
    return answer->sdp;
}

// Threads of this process whose name starts with `prefix` (the stack names its own after its elements).
int threads_named(std::string_view prefix) {
    int n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with(prefix)) ++n;
    }
    return n;
}

class WebRtcLayer : public testing::Test {
protected:
    std::shared_ptr<PeerConnection> make() {
        auto pc = test::run_task([&] { return build_webrtc_api(runtime_, {}); });
        EXPECT_TRUE(pc) << (pc ? "" : pc.error().display());
        return pc ? *pc : nullptr;
    }

    test::ScopedEnv local_{"OVRA_ICE_LOCAL_ADDRESSES", "127.0.0.1"};
    test::ScopedEnv stun_{"OVRA_STUN_URLS", ""};
    test::ScopedEnv turn_{"OVRA_TURN_URL", ""};
    Runtime runtime_{4, 4};
};

TEST_F(WebRtcLayer, ChannelsStatesAndCloseBetweenTwoConnections) {
    auto host = make();
    auto viewer = make();
    ASSERT_TRUE(host && viewer);
    auto host_seen = observe(*host);
    auto viewer_seen = observe(*viewer);
    trickle(runtime_, *host, viewer);
    trickle(runtime_, *viewer, host);

    // The host's tracks stay unpaired (the offer has no media), its own channel is in band.
    auto screen = host->add_track(MediaKind::Video, "screen", "s");
    ASSERT_TRUE(screen);
    auto control = host->create_data_channel("system-control", {});
    ASSERT_TRUE(control);
    watch(*control, host_seen);

    auto clipboard = viewer->create_data_channel("clipboard", {});
    auto unreliable = viewer->create_data_channel("input-unreliable", {false, std::nullopt, std::uint16_t(0)});
    ASSERT_TRUE(clipboard && unreliable);
    watch(*clipboard, viewer_seen);

    const auto answer = negotiate(runtime_, viewer, host, /*trickled=*/false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->find("a=candidate"), std::string::npos);
    EXPECT_FALSE((*screen)->has_sender()) << "a track the offer has no section for can send";

    ASSERT_TRUE(test::eventually([&] {
        return host->connection_state() == PeerConnectionState::Connected &&
               viewer->connection_state() == PeerConnectionState::Connected &&
               host_seen->with([](Seen& x) { return x.channels.size() == 2 && x.opens.size() == 3; }) &&
               viewer_seen->with([](Seen& x) { return x.opens.count("clipboard") && x.channels.size() == 1; });
    })) << "no connection";

    // A remote channel arrives open and still opens only once.
    host_seen->with([](Seen& x) {
        EXPECT_EQ(x.opens["clipboard"], 1);
        EXPECT_EQ(x.opens["input-unreliable"], 1);
        EXPECT_EQ(x.opens["system-control"], 1);
    });
    EXPECT_EQ(host_seen->with([](Seen& x) { return x.peer.back(); }), PeerConnectionState::Connected);
    // The ICE state follows libnice's components (webrtcbin's own never leaves "new").
    ASSERT_TRUE(test::eventually([&] {
        return host_seen->with([](Seen& x) { return std::ranges::count(x.ice, IceConnectionState::Completed) == 1; });
    }));
    host_seen->with([](Seen& x) {
        EXPECT_EQ(x.ice.front(), IceConnectionState::Checking);
        EXPECT_EQ(std::ranges::count(x.ice, IceConnectionState::Failed), 0);
    });

    // One at a time, in order, text and binary alike.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE((*clipboard)->send_text("m" + std::to_string(i)));
    const std::vector<std::uint8_t> bin = {0, 1, 2, 255};
    ASSERT_TRUE((*clipboard)->send_binary(bin));
    const std::vector<std::uint8_t> largest(kMaxDataChannelMessage, 7), too_large(kMaxDataChannelMessage + 1, 7);
    ASSERT_TRUE((*clipboard)->send_binary(largest));
    EXPECT_FALSE((*clipboard)->send_binary(too_large));
    ASSERT_TRUE((*control)->send_text("{\"os\":\"windows\",\"type\":\"host_info\"}"));
    ASSERT_TRUE(test::eventually([&] { return host_seen->with([](Seen& x) { return x.messages["clipboard"].size() == 52; }); }));
    host_seen->with([&](Seen& x) {
        for (int i = 0; i < 50; ++i) EXPECT_EQ(x.messages["clipboard"][std::size_t(i)], "m" + std::to_string(i));
        EXPECT_EQ(x.messages["clipboard"][50], std::string("\0\1\2\xff", 4));
        EXPECT_EQ(x.messages["clipboard"][51].size(), kMaxDataChannelMessage);
        EXPECT_EQ(x.max_concurrent, 1);
    });
    ASSERT_TRUE(test::eventually([&] { return viewer_seen->with([](Seen& x) { return !x.messages["system-control"].empty(); }); }));

    // Refusals of the layer's own checks.
    EXPECT_EQ(host->add_ice_candidate({"candidate:1 1 udp", "", 0, std::nullopt}).error(), "invalid ICE candidate: too few fields");
    const auto garbage = test::run_task([&] { return host->set_remote_description({SdpType::Offer, "hello"}); });
    EXPECT_EQ(garbage.error(), "invalid SDP: it does not start with v=0");

    // Closing reports Closed once through both handlers and closes the channels on both sides.
    ASSERT_TRUE(test::run_task([&] { return host->close(); }));
    EXPECT_EQ(host->connection_state(), PeerConnectionState::Closed);
    // The two states come through queues of their own, so either may arrive first.
    ASSERT_TRUE(test::eventually([&] {
        return host_seen->with([](Seen& x) {
            return !x.ice.empty() && x.ice.back() == IceConnectionState::Closed && !x.peer.empty() &&
                   x.peer.back() == PeerConnectionState::Closed;
        });
    }));
    host_seen->with([](Seen& x) {
        EXPECT_EQ(std::ranges::count(x.peer, PeerConnectionState::Closed), 1);
        EXPECT_EQ(x.peer.back(), PeerConnectionState::Closed);
        EXPECT_EQ(x.closes["clipboard"], 1);
        EXPECT_EQ(x.closes["system-control"], 1);
    });
    EXPECT_TRUE(test::eventually([&] { return viewer_seen->with([](Seen& x) { return x.closes["clipboard"] == 1; }); }));
    EXPECT_TRUE(test::run_task([&] { return host->close(); }));  // again: nothing more
    EXPECT_FALSE((*control)->send_text("late"));
    EXPECT_EQ(test::run_task([&] { return host->link_report(); }), LinkReport{});
    ASSERT_TRUE(test::run_task([&] { return viewer->close(); }));

    // Closed connections keep no thread of the stack, even while they and their channels are held.
    EXPECT_TRUE(test::eventually([] { return threads_named("webrtcbin") == 0; })) << threads_named("webrtcbin");
}

// A replaced session's connection is closed and let go at once, and a connection may also be let go
// without close(): either way its handler must hear Closed once, since that is what ends the
// session's capture.
Task<void> release(std::shared_ptr<PeerConnection> pc, bool close_first) {
    if (close_first) (void)co_await pc->close();
    pc.reset();
}

TEST_F(WebRtcLayer, ClosedReachesTheHandlerOfAConnectionLetGoAtOnce) {
    for (const bool close_first : {true, false}) {
        for (int round = 0; round < 10; ++round) {
            auto pc = make();
            ASSERT_TRUE(pc);
            auto seen = observe(*pc);
            test::run_task([&] { return release(std::move(pc), close_first); });
            ASSERT_TRUE(test::eventually([&] {
                return seen->with([](Seen& x) { return std::ranges::count(x.peer, PeerConnectionState::Closed) == 1; });
            })) << "close first: " << close_first << ", round " << round;
        }
    }
}

// A viewer that sends its offer and vanishes: no candidate ever arrives and webrtcbin alone would
// stay "new" for ever. The set-up limit fails the connection.
TEST_F(WebRtcLayer, AConnectionThatDoesNotComeUpWithinItsSetUpLimitFails) {
    auto host_made = test::run_task([&] { return build_webrtc_api(runtime_, {}, std::chrono::milliseconds(1500)); });
    ASSERT_TRUE(host_made);
    auto host = *host_made;
    auto viewer = make();
    ASSERT_TRUE(viewer);
    auto seen = observe(*host);
    ASSERT_TRUE(viewer->create_data_channel("system-control", {}));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(negotiate(runtime_, viewer, host, /*trickled=*/false));
    ASSERT_TRUE(test::run_task([&] { return viewer->close(); }));
    const bool failed = test::eventually([&] {
        return seen->with([](Seen& x) { return std::ranges::count(x.peer, PeerConnectionState::Failed) == 1; });
    });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed);
    EXPECT_NE(out.find("[WebRTC] The connection did not come up within 1.5 s; it counts as failed\n"), std::string::npos) << out;
    EXPECT_EQ(host->connection_state(), PeerConnectionState::Failed);
    ASSERT_TRUE(test::run_task([&] { return host->close(); }));
}

// The peer is judged by ICE consent, not by its messages: a viewer that sends nothing on its
// channels for longer than any pause of the page (a dialog left open, a file picker, a network
// blip the page rides out) keeps its connection.
TEST_F(WebRtcLayer, AQuietViewerKeepsItsConnection) {
    auto host = make();
    auto viewer = make();
    ASSERT_TRUE(host && viewer);
    auto seen = observe(*host);
    ASSERT_TRUE(viewer->create_data_channel("system-control", {}));
    ASSERT_TRUE(negotiate(runtime_, viewer, host, /*trickled=*/true));
    ASSERT_TRUE(test::eventually([&] { return host->connection_state() == PeerConnectionState::Connected; }));
    std::this_thread::sleep_for(20s);  // the layer used to give up after 15 s of silence
    EXPECT_EQ(host->connection_state(), PeerConnectionState::Connected);
    seen->with([](Seen& x) { EXPECT_EQ(std::ranges::count(x.peer, PeerConnectionState::Failed), 0); });
    ASSERT_TRUE(test::run_task([&] { return viewer->close(); }));
    ASSERT_TRUE(test::run_task([&] { return host->close(); }));
}

// Holds every message of its channel until `open` is set: a handler that does not keep up.
Task<void> stall(std::shared_ptr<std::atomic<bool>> open, std::shared_ptr<std::atomic<std::size_t>> got,
                 std::vector<std::uint8_t> bytes) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!*open) {
        t.expires_after(5ms);
        co_await t.async_wait(asio::use_awaitable);
    }
    *got += bytes.size();
}

// A viewer sending faster than the handlers drain cannot grow the host's memory without end, however
// many channels it opens: past the connection's one backlog bound a channel that may lose messages
// drops them, any other is closed, and what a closed channel still has queued counts until it is
// handled.
TEST_F(WebRtcLayer, WhatWaitsForSlowHandlersIsBoundedPerConnection) {
    auto host = make();
    auto viewer = make();
    ASSERT_TRUE(host && viewer);
    struct Lane {
        std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<std::size_t>> got = std::make_shared<std::atomic<std::size_t>>(0);
        std::atomic<int> closes{0};
    };
    const std::vector<std::string> reliable_labels{"reliable-0", "reliable-1", "reliable-2"};
    auto lanes = std::make_shared<std::map<std::string, Lane>>();
    for (const auto& label : reliable_labels) (*lanes)[label];
    (*lanes)["lossy"];
    (*lanes)["late"];
    (*lanes)["later"];
    host->set_data_channel_handler([lanes](std::shared_ptr<DataChannel> c) {
        Lane& lane = lanes->at(c->label());
        c->set_message_handler([&lane](std::vector<std::uint8_t> b) { return stall(lane.open, lane.got, std::move(b)); });
        c->set_close_handler([&lane]() -> Task<void> {
            ++lane.closes;
            co_return;
        });
    });
    std::vector<std::shared_ptr<DataChannel>> reliable;
    for (const auto& label : reliable_labels) {
        auto c = viewer->create_data_channel(label, {});
        ASSERT_TRUE(c);
        reliable.push_back(*c);
    }
    auto lossy = viewer->create_data_channel("lossy", {true, std::nullopt, std::uint16_t(3)});
    ASSERT_TRUE(lossy);
    ASSERT_TRUE(negotiate(runtime_, viewer, host, /*trickled=*/true));
    auto all_open = [&] {
        return (*lossy)->ready_state() == DataChannelState::Open &&
               std::ranges::all_of(reliable, [](auto& c) { return c->ready_state() == DataChannelState::Open; });
    };
    ASSERT_TRUE(test::eventually(all_open));
    auto buffered = [&] {
        std::uint64_t sum = (*lossy)->buffered_amount();
        for (auto& c : reliable) sum += c->buffered_amount();
        return sum;
    };

    // Three quarters of the bound on each channel: any one alone would fit.
    testing::internal::CaptureStderr();
    const std::vector<std::uint8_t> chunk(kMaxDataChannelMessage, 1);
    const std::size_t count = 3 * kMaxInboundBacklog / 4 / chunk.size();
    for (std::size_t i = 0; i < count; ++i) {
        (void)(*lossy)->send_binary(chunk);
        for (auto& c : reliable)
            if (c->ready_state() == DataChannelState::Open) (void)c->send_binary(chunk);
        // Let the transport keep up with the sender's own queue.
        for (int w = 0; w < 500 && buffered() > 8 * chunk.size(); ++w) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(test::eventually([&] {
        return std::ranges::all_of(reliable, [](auto& c) { return c->ready_state() == DataChannelState::Closed; });
    }, 60s)) << "a reliable channel stayed open";
    // Everything sent on the lossy channel has arrived (dropped or queued) once the transport is idle.
    ASSERT_TRUE(test::eventually([&] { return (*lossy)->buffered_amount() == 0; }, 60s));
    std::this_thread::sleep_for(500ms);

    // The closed channels' messages still wait for their handlers: a new channel gets no room.
    auto late = viewer->create_data_channel("late", {});
    ASSERT_TRUE(late);
    ASSERT_TRUE(test::eventually([&] { return (*late)->ready_state() == DataChannelState::Open; }));
    ASSERT_TRUE((*late)->send_binary(chunk));
    ASSERT_TRUE(test::eventually([&] { return (*late)->ready_state() == DataChannelState::Closed; }, 30s))
        << "a new channel had room while the closed ones' messages waited";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WebRTC] DataChannel (reliable-0): the connection's channels have "), std::string::npos) << err;
    EXPECT_NE(err.find("waiting for their handlers; the channel is closed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("waiting for their handlers; messages are dropped until they catch up\n"), std::string::npos) << err;

    for (auto& [label, lane] : *lanes) *lane.open = true;
    ASSERT_TRUE(test::eventually([&] {
        return std::ranges::all_of(reliable_labels, [&](auto& l) { return lanes->at(l).closes == 1; });
    }));
    std::this_thread::sleep_for(500ms);
    std::size_t total = 0;
    for (auto& [label, lane] : *lanes) total += lane.got->load();
    EXPECT_LE(total, kMaxInboundBacklog);
    EXPECT_GT(total, kMaxInboundBacklog / 2);
    EXPECT_EQ((*lossy)->ready_state(), DataChannelState::Open);

    // Once handled, the messages have given their room back.
    auto later = viewer->create_data_channel("later", {});
    ASSERT_TRUE(later);
    ASSERT_TRUE(test::eventually([&] { return (*later)->ready_state() == DataChannelState::Open; }));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE((*later)->send_binary(chunk));
    EXPECT_TRUE(test::eventually([&] { return lanes->at("later").got->load() == 8 * chunk.size(); }, 30s));
    EXPECT_EQ((*later)->ready_state(), DataChannelState::Open);
    ASSERT_TRUE(test::run_task([&] { return viewer->close(); }));
    ASSERT_TRUE(test::run_task([&] { return host->close(); }));
}

// The offering host closes its connection right after its offer: its channels close without ever
// having opened, and have nothing to wind up (the input channel's close handler would release the
// keys someone else holds). Once a channel's events have all been delivered, the layer lets go of its
// handlers: that is the moment to look.
TEST_F(WebRtcLayer, AChannelClosedBeforeItOpenedRunsNoCloseHandler) {
    auto pc = make();
    ASSERT_TRUE(pc);
    auto seen = observe(*pc);
    auto channel = pc->create_data_channel("input-control", {});
    ASSERT_TRUE(channel);
    auto closes = std::make_shared<std::atomic<int>>(0);
    (*channel)->set_close_handler([closes]() -> Task<void> {
        ++*closes;
        co_return;
    });
    auto offer = test::run_task([&] { return pc->create_offer(); });
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(test::run_task([&] { return pc->set_local_description(*offer); }));
    ASSERT_TRUE(test::run_task([&] { return pc->close(); }));
    ASSERT_TRUE(test::eventually([&] { return closes.use_count() == 1; })) << "the channel's events never ended";
    EXPECT_EQ(closes->load(), 0);
}

TEST_F(WebRtcLayer, CandidatesNeedTheRemoteDescriptionFirst) {
    auto pc = make();
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->add_ice_candidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0, std::nullopt}).error(),
              "remote description is not set");
    ASSERT_TRUE(test::run_task([&] { return pc->close(); }));
}

// A browser viewer's offer when it is not bundle-only: a transport per section (each with its own
// port until the answer bundles them), sharing one ICE user name. `group` is its bundle line, if any.
std::string offer_with_three_transports(std::string_view group) {
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + std::string(group);
    const char* sections[] = {"m=video 9 UDP/TLS/RTP/SAVPF 106\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
                              "a=rtpmap:106 H264/90000\r\n"
                              "a=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n",
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=recvonly\r\na=rtcp-mux\r\n"
                              "a=rtpmap:111 opus/48000/2\r\n",
                              "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\n"};
    for (const char* section : sections) {
        sdp += section;
        sdp += "c=IN IP4 0.0.0.0\r\na=ice-ufrag:vwr1\r\na=ice-pwd:viewerpasswordof24chars\r\n"
               "a=fingerprint:sha-256 "
               "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00\r\n"
               "a=setup:actpass\r\n";
    }
    return sdp;
}

// Which of a viewer's candidates the host's transports take: ICE checks from the host show it, each
// candidate being a loopback socket of the test's own that only counts what arrives. In a bundled
// session only the tag section's candidates may reach the one transport; ICE could otherwise come up
// on a port the viewer drops when it applies the answer, and the first DTLS flight would go there.
TEST_F(WebRtcLayer, OnlyTheBundleTagsCandidatesReachTheBundledTransport) {
    struct Case {
        const char* what;
        std::optional<std::string> mid;
        std::optional<std::uint16_t> index;
        bool reaches;
    };
    struct Offer {
        const char* group;
        std::vector<Case> cases;
    };
    const Offer offers[] = {
        {"a=group:BUNDLE 0 1 2\r\n",
         {{"the tag section by mid", "0", std::nullopt, true},
          {"the tag section by index", std::nullopt, 0, true},
          {"no section named", std::nullopt, std::nullopt, true},
          {"an unknown mid with the tag's index", "x", 0, true},
          {"another section by mid", "1", std::nullopt, false},
          {"the last section by mid", "2", std::nullopt, false},
          {"another section by index", std::nullopt, 2, false},
          {"another section's mid with the tag's index", "1", 0, false}}},
        {"a=group:BUNDLE 1 0 2\r\n",
         {{"the tag section by mid", "1", std::nullopt, true},
          {"the tag section by index", std::nullopt, 1, true},
          {"the first section by mid", "0", std::nullopt, false}}},
        {"", {{"the first section", "0", std::nullopt, true}, {"the second section", "1", std::nullopt, true}}},
    };
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.group);
        auto host = make();
        ASSERT_TRUE(host);
        const std::string sdp = offer_with_three_transports(offer.group);
        auto applied = test::run_task([&] { return host->set_remote_description({SdpType::Offer, sdp}); });
        ASSERT_TRUE(applied) << applied.error();
        auto answer = test::run_task([&] { return host->create_answer(); });
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_TRUE(test::run_task([&] { return host->set_local_description(*answer); }));

        asio::io_context io;
        std::vector<asio::ip::udp::socket> sockets;
        for (std::size_t i = 0; i < offer.cases.size(); ++i) {
            const auto& c = offer.cases[i];
            auto& socket = sockets.emplace_back(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
            const auto text = "candidate:" + std::to_string(90 + i) + " 1 udp 2130706431 127.0.0.1 " +
                              std::to_string(socket.local_endpoint().port()) + " typ host";
            EXPECT_TRUE(host->add_ice_candidate({text, c.mid, c.index, std::nullopt})) << c.what;
        }
        // The end of another section's candidates is accepted as well.
        EXPECT_TRUE(host->add_ice_candidate({"", "1", std::nullopt, std::nullopt}));

        auto reached = [&](std::size_t i) { return sockets[i].available() > 0; };
        EXPECT_TRUE(test::eventually([&] {
            for (std::size_t i = 0; i < offer.cases.size(); ++i)
                if (offer.cases[i].reaches && !reached(i)) return false;
            return true;
        }));
        // The checks go out paced, one pair after another: the others get as long again.
        std::this_thread::sleep_for(500ms);
        for (std::size_t i = 0; i < offer.cases.size(); ++i)
            EXPECT_EQ(reached(i), offer.cases[i].reaches) << offer.cases[i].what;
        ASSERT_TRUE(test::run_task([&] { return host->close(); }));
    }
}

// The DTLS roles: where the offer leaves the role to us ("actpass", as a viewer's does) the host
// answers "passive", so the viewer sends the first flight once it holds the answer; a flight of ours
// sent before the viewer applied the answer would be dropped and the call would wait a second for its
// retransmission. An offer that takes a role keeps the other.
std::vector<std::string> setups_in(const std::string& sdp) {
    std::vector<std::string> out;
    for (auto pos = sdp.find("a=setup:"); pos != std::string::npos; pos = sdp.find("a=setup:", pos + 1))
        out.push_back(sdp.substr(pos + 8, sdp.find_first_of("\r\n", pos) - pos - 8));
    return out;
}

TEST_F(WebRtcLayer, TheHostIsTheDtlsServerWhereTheOfferLeavesItTheRole) {
    const struct {
        const char* offered;
        const char* answered;
    } cases[] = {{"actpass", "passive"}, {"active", "passive"}, {"passive", "active"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        auto host = make();
        ASSERT_TRUE(host);
        std::string sdp = offer_with_three_transports("a=group:BUNDLE 0 1 2\r\n");
        for (auto pos = sdp.find("actpass"); pos != std::string::npos; pos = sdp.find("actpass", pos + 1))
            sdp.replace(pos, 7, c.offered);
        ASSERT_TRUE(test::run_task([&] { return host->set_remote_description({SdpType::Offer, sdp}); }));
        auto answer = test::run_task([&] { return host->create_answer(); });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(setups_in(answer->sdp), std::vector<std::string>(3, c.answered));
        EXPECT_TRUE(test::run_task([&] { return host->set_local_description(*answer); }));
        ASSERT_TRUE(test::run_task([&] { return host->close(); }));
    }

    // A call: the viewer is the DTLS client, the handshake completes and the channels carry messages
    // both ways.
    auto host = make();
    auto viewer = make();
    ASSERT_TRUE(host && viewer);
    auto host_seen = observe(*host);
    auto viewer_seen = observe(*viewer);
    auto control = host->create_data_channel("system-control", {});
    auto clipboard = viewer->create_data_channel("clipboard", {});
    ASSERT_TRUE(control && clipboard);
    watch(*control, host_seen);
    watch(*clipboard, viewer_seen);
    const auto answer = negotiate(runtime_, viewer, host, /*trickled=*/true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(setups_in(*answer), std::vector<std::string>{"passive"});
    ASSERT_TRUE(test::eventually([&] {
        return host->connection_state() == PeerConnectionState::Connected &&
               viewer->connection_state() == PeerConnectionState::Connected &&
               viewer_seen->with([](Seen& x) { return x.opens.count("clipboard") > 0; }) &&
               host_seen->with([](Seen& x) { return x.opens.count("system-control") > 0; });
    })) << "no connection";
    ASSERT_TRUE((*clipboard)->send_text("to the host"));
    ASSERT_TRUE((*control)->send_text("to the viewer"));
    EXPECT_TRUE(test::eventually([&] {
        return host_seen->with([](Seen& x) { return x.messages["clipboard"] == std::vector<std::string>{"to the host"}; }) &&
               viewer_seen->with([](Seen& x) { return x.messages["system-control"] == std::vector<std::string>{"to the viewer"}; });
    }));
    ASSERT_TRUE(test::run_task([&] { return host->close(); }));
    ASSERT_TRUE(test::run_task([&] { return viewer->close(); }));
}

}  // namespace
}  // namespace ovra
