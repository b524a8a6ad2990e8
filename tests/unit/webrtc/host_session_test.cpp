#include "webrtc/host_session.hpp"
#include "webrtc/session_commands.hpp"
#include "webrtc/fake/fake_peer_connection.hpp"
#include "platform/fake/fake_audio_loopback.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "platform/fake/fake_screen_capture.hpp"
#include "input/input_injector.hpp"

#include "unit/webrtc/channel_fixture.hpp"
#include "unit/webrtc/session_fixture.hpp"
#include "support/packet_bytes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <span>
#include <thread>


namespace ovra {
namespace {

using Pc = std::shared_ptr<FakePeerConnection>;

struct Built {
    TextResult<std::string> answer;
    std::vector<std::vector<IceServer>> servers;  // what the factory was given
};

class HostSessionBuild : public testing::Test {
protected:
    // What a session on `pc` is built from; the factory takes `pause` to make the connection.
    HostSessionPlatform platform_for(const Pc& pc, std::shared_ptr<std::vector<std::vector<IceServer>>> servers,
                                     std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        return {
            [servers, pc, pause](std::vector<IceServer> given) -> Task<CoreResult<std::shared_ptr<PeerConnection>>> {
                servers->push_back(std::move(given));
                if (pause.count() > 0) {
                    asio::steady_timer t(co_await asio::this_coro::executor, pause);
                    co_await t.async_wait(asio::use_awaitable);
                }
                co_return std::shared_ptr<PeerConnection>(pc);
            },
            [audio = audio_] { return std::make_shared<FakeAudioHost>(audio); },
            [this] {
                ++screens_opened_;
                auto screen = std::make_unique<FakeScreenCapture>(std::vector<MonitorInfo>{{"", 0, 0, 640, 480, true}});
                screen->hold_still(still_screen_);
                screen_ = screen.get();
                return screen;
            },
            nullptr,
            [releases = releases_] { ++*releases; },
            spare_,
        };
    }
    // Starts building a session on `pc` on the engine runtime, as the command layer does; the
    // connection's own failures are set on it beforehand.
    std::future<TextResult<std::string>> start_build(const Pc& pc, std::optional<std::string> remote_id,
                                                     std::shared_ptr<std::vector<std::vector<IceServer>>> servers,
                                                     std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        return asio::co_spawn(app_.runtime().executor(),
                              build_host_peer(app_, "v=0\r\n(offer)\r\n", std::nullopt, std::move(remote_id),
                                              platform_for(pc, std::move(servers), pause)),
                              asio::use_future);
    }
    static TextResult<std::string> answer_of(std::future<TextResult<std::string>>& f) {
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("build hung");
        return f.get();
    }
    Built build(const Pc& pc, std::optional<std::string> remote_id = "305172648",
                std::optional<std::vector<TurnServerConfig>> turn = std::nullopt) {
        auto servers = std::make_shared<std::vector<std::vector<IceServer>>>();
        Built b;
        b.answer = test::run_task([&] {
            return build_host_peer(app_, "v=0\r\n(offer)\r\n", std::move(turn), std::move(remote_id), platform_for(pc, servers));
        });
        b.servers = *servers;
        return b;
    }

    // The debug log's file part stays off (its lines still reach standard error).
    test::ScopedEnv home_{"HOME", "/nonexistent"};
    test::FakeApp app_;
    std::shared_ptr<FakeAudioScript> audio_ = std::make_shared<FakeAudioScript>();  // the machine's sound
    std::shared_ptr<std::atomic<int>> releases_ = std::make_shared<std::atomic<int>>(0);  // memory given back
    bool still_screen_ = false;              // the next build's screen changes only when told
    FakeScreenCapture* screen_ = nullptr;    // the last build's, owned by its capture loop
    std::atomic<int> screens_opened_ = 0;
    std::shared_ptr<SpareCapture> spare_;    // none: each session sets up its own
};

TEST_F(HostSessionBuild, BuildsTheSessionAndAnswersAtOnce) {
    auto pc = std::make_shared<FakePeerConnection>();
    testing::internal::CaptureStderr();
    const auto b = build(pc, "305172648", std::vector<TurnServerConfig>{{std::string("turn:mine:3478"), "u", "p"}});
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(b.answer) << b.answer.error();
    EXPECT_EQ(*b.answer, pc->answer_sdp);
    EXPECT_EQ(pc->local_description(), (SessionDescription{SdpType::Answer, pc->answer_sdp}));
    EXPECT_EQ(pc->remote_description(), (SessionDescription{SdpType::Offer, "v=0\r\n(offer)\r\n"}));
    ASSERT_EQ(b.servers.size(), 1u);
    EXPECT_EQ(b.servers[0], (std::vector<IceServer>{{{"turn:mine:3478"}, "u", "p", IceCredentialType::Password}}));

    const auto tracks = pc->tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].id, "screen");
    EXPECT_EQ(tracks[1].id, "foveated");
    EXPECT_EQ(tracks[2].id, "audio");
    EXPECT_EQ(tracks[2].kind, MediaKind::Audio);
    for (auto& t : tracks) EXPECT_EQ(t.stream_id, kHostStreamId);
    const auto channels = pc->channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].channel->label(), "system-control");
    EXPECT_TRUE(channels[0].options.ordered);
    EXPECT_FALSE(channels[0].options.max_retransmits || channels[0].options.max_packet_lifetime_ms);
    EXPECT_TRUE(pc->has_local_candidate_handler() && pc->has_peer_state_handler() && pc->has_ice_state_handler() &&
                pc->has_data_channel_handler());

    EXPECT_EQ(test::active(app_), std::optional<HostSession>(pc));
    EXPECT_EQ(test::viewer(app_), "305172648");

    std::vector<std::string> steps;
    for (std::size_t at = err.find("[PEERBUILD] "); at != std::string::npos; at = err.find("[PEERBUILD] ", at + 1))
        steps.push_back(err.substr(at + 12, err.find('\n', at) - at - 12));
    EXPECT_EQ(steps, (std::vector<std::string>{"Adding video track", "Adding foveated video track", "Creating VideoStreamer",
                                               "VideoStreamer created", "Adding audio track", "Creating AudioStreamer",
                                               "AudioStreamer created", "Starting video capture loop",
                                               "Video capture loop started"}));
    (void)test::run_task([&] { return pc->close(); });  // ends the capture loop and the senders
}

TEST_F(HostSessionBuild, ASecondOfferReplacesTheFirstWhichIsClosedInTheBackground) {
    auto first = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(first).answer);
    test::run_task([&] { return first->peer_state(PeerConnectionState::Connected); });
    ASSERT_TRUE(app_.state().capture_active->load());

    testing::internal::CaptureStdout();
    auto second = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(second, std::nullopt).answer);
    EXPECT_TRUE(test::eventually([&] { return first->closes_finished == 1; }));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(test::active(app_), std::optional<HostSession>(second));
    EXPECT_NE(out.find("[WebRTC] 已關閉上一條殘留 session，確保單一 active 連線\n"), std::string::npos);
    // The old session's closed state is stale: capture stays on for the new one.
    EXPECT_NE(out.find("WebRTC 狀態變更: Closed（舊/非當前 session，忽略不影響活躍旗標）"), std::string::npos);
    EXPECT_TRUE(app_.state().capture_active->load());
    EXPECT_EQ(test::viewer(app_), "305172648");  // no remoteId: the previous target stays
    (void)test::run_task([&] { return second->close(); });
}

// Two offers at once: the sessions are built one after the other (neither build has its connection
// closed by the other halfway), both viewers get their answers, the later offer's session is the
// active one, and each connection's candidates go to its own viewer.
TEST_F(HostSessionBuild, TwoOffersAtOnceAreBuiltInTurnAndKeepTheirOwnViewers) {
    auto [tx, rx] = Channel<std::string>::make(100);
    test::set_signaling_queue(app_, tx);
    auto first = std::make_shared<FakePeerConnection>();
    auto second = std::make_shared<FakePeerConnection>();
    testing::internal::CaptureStdout();
    auto servers = std::make_shared<std::vector<std::vector<IceServer>>>();
    // The first build takes a while to make its connection; the second offer arrives meanwhile.
    auto first_build = start_build(first, "111111111", servers, std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second_build = start_build(second, "222222222", servers);
    const auto first_answer = answer_of(first_build);
    const auto second_answer = answer_of(second_build);
    const bool second_active = test::active(app_) == std::optional<HostSession>(second);
    const bool first_closed = test::eventually([&] { return first->closes_finished == 1; });

    const IceCandidateInit candidate{"candidate:1 1 UDP 2015363327 10.88.0.1 40249 typ host", "", 0, std::nullopt};
    std::vector<std::string> sent;
    for (const auto& pc : {first, second}) {
        pc->local_candidate(candidate);
        (void)test::eventually([&] {
            while (auto m = rx.try_recv()) sent.push_back(*m);
            return sent.size() == (pc == first ? 1u : 2u);
        });
    }
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(first_answer) << first_answer.error();
    EXPECT_TRUE(second_answer) << second_answer.error();
    EXPECT_TRUE(second_active) << "the later offer's session is not the active one";
    EXPECT_TRUE(first_closed);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"("target":"111111111")"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(R"("target":"222222222")"), std::string::npos) << sent[1];
    (void)test::run_task([&] { return second->close(); });
}

// A sound server that accepts the connection and never answers holds neither the answer nor the
// picture: the build is done while the sound is still being opened.
TEST_F(HostSessionBuild, TheAnswerNeverWaitsForTheSoundServer) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> opened{false};  // the sound server has answered (or the wait gave up)
    audio_->on_open = [&] {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(3), [&] { return released; });
        opened = true;
    };
    auto pc = std::make_shared<FakePeerConnection>();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto building = start_build(pc, "305172648", std::make_shared<std::vector<std::vector<IceServer>>>());
    const auto answer = answer_of(building);  // on the engine runtime, where the command runs
    const bool answered_before_the_sound = !opened;
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(test::eventually([&] { return audio_->playing.load(); }));  // the sound follows
    (void)test::run_task([&] { return pc->close(); });
    EXPECT_TRUE(test::eventually([&] { return audio_->stream_destroyed.load(); }));
    (void)testing::internal::GetCapturedStderr();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered_before_the_sound) << "the answer waited for the sound server";
}

// A replaced session's teardown can end after the new viewer already holds keys: what the old viewer
// held goes when it is replaced, and its late close events leave the new viewer's keys down.
TEST_F(HostSessionBuild, AReplacedSessionsKeysGoAtOnceAndItsTeardownLeavesTheNewViewersKeys) {
    auto sink = std::make_shared<platform::FakeInputSink>();
    install_input_sink(sink);
    const platform::FakeInputSink::Call first_release{platform::KeyboardRecord{160, 0, 0x2}};
    const auto shift_down = [&](const Pc& pc) {
        auto input = test::ChannelFixture::open_channel("input-control");
        pc->remote_channel(input);
        test::ChannelFixture::deliver(*input, test::key_packet(1, 0x10));
        EXPECT_EQ(sink->take_calls().size(), 1u);
        return input;
    };
    testing::internal::CaptureStdout();
    auto first = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(first).answer);
    auto first_input = shift_down(first);

    auto second = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(second).answer);
    auto released = sink->take_calls();
    ASSERT_EQ(released.size(), 9u);
    EXPECT_EQ(released[0], first_release);
    auto second_input = shift_down(second);

    // Its teardown (the close started when it was replaced), then stale events; the state handlers
    // and the channel's close handler release before they return, and the failed state's own close
    // of the (closed) connection does nothing.
    EXPECT_TRUE(test::eventually([&] { return first->closes_finished == 1; }));
    test::run_task([&] { return first_input->remote_close(); });
    test::run_task([&] { return first->peer_state(PeerConnectionState::Failed); });
    EXPECT_TRUE(test::eventually([&] { return first->close_calls == 2; }));
    EXPECT_EQ(first->closes_finished, 1);
    EXPECT_TRUE(sink->take_calls().empty());

    // A session forgotten and closed by the disconnect command has no successor: its viewer's keys go.
    EXPECT_TRUE(test::run_task([&] { return disconnect_active_webrtc_session(app_); }));
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(test::eventually([&] { return sink->calls().size() >= 9; }));
    EXPECT_EQ(sink->calls().front(), first_release);
    install_input_sink(std::make_shared<platform::FakeInputSink>());
}

// A new viewer's session is set up while the one it replaces is still typing a long text (characters
// without a key take a display long to type): the set-up does not wait for the text, the replaced
// viewer's keys go at once, and the rest of its text is dropped.
TEST_F(HostSessionBuild, ASetUpNeverWaitsForTheReplacedSessionsText) {
    auto sink = std::make_shared<platform::FakeInputSink>();
    sink->call_time = std::chrono::microseconds(100);
    install_input_sink(sink);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\xE6\x97\xA5";  // 日
    testing::internal::CaptureStdout();
    auto first = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(first).answer);
    auto input = test::ChannelFixture::open_channel("input-control");
    first->remote_channel(input);
    test::ChannelFixture::deliver(*input, test::key_packet(1, 0x41));
    test::ChannelFixture::deliver(*input, test::PacketBytes(2).u8(8).raw(text));

    auto second = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(second).answer);
    (void)testing::internal::GetCapturedStdout();
    const auto calls = sink->calls();
    const auto is_text = [](const platform::FakeInputSink::Call& c) {
        const auto* k = std::get_if<platform::KeyboardRecord>(&c[0]);
        return k && (k->flags & 0x4);
    };
    const auto release = std::ranges::find(calls, platform::FakeInputSink::Call{platform::KeyboardRecord{160, 0, 0x2}});
    ASSERT_NE(release, calls.end());
    EXPECT_LT(std::count_if(calls.begin(), release, is_text), 4000) << "the set-up waited for the whole text";
    EXPECT_EQ(std::count_if(release, calls.end(), is_text), 0) << "the replaced viewer's text went on";
    EXPECT_EQ(calls.back(), (platform::FakeInputSink::Call{platform::KeyboardRecord{0, 0x1E, 0xA}}));  // A goes too
    EXPECT_TRUE(test::eventually([&] { return first->closes_finished == 1; }));
    (void)test::run_task([&] { return second->close(); });
    install_input_sink(std::make_shared<platform::FakeInputSink>());
}

TEST_F(HostSessionBuild, AFailedBuildLeavesNothingRunningAndThePreviousSessionActive) {
    auto active = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(active).answer);

    struct Case {
        std::function<void(FakePeerConnection&)> arrange;
        std::string text;
        bool was_active;  // reached the active slot before failing
    } cases[] = {
        {[](auto& pc) { pc.add_track_errors["screen"] = "no sender"; }, "網路連線錯誤: 無法加入視訊軌道: no sender", false},
        {[](auto& pc) { pc.add_track_errors["audio"] = "no sender"; }, "網路連線錯誤: 無法加入音訊軌道: no sender", false},
        {[](auto& pc) { pc.remote_description_error = "invalid SDP: no media section"; }, "invalid SDP: no media section", false},
        {[](auto& pc) { pc.create_answer_error = "answer failed"; }, "answer failed", true},
        {[](auto& pc) { pc.local_description_error = "local failed"; }, "local failed", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pc = std::make_shared<FakePeerConnection>();
        c.arrange(*pc);
        testing::internal::CaptureStdout();
        const auto b = build(pc, "111111111");
        ASSERT_FALSE(b.answer);
        EXPECT_EQ(b.answer.error(), c.text);
        EXPECT_TRUE(test::eventually([&] { return pc->closes_finished == 1; }));  // its own connection closed
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(test::viewer(app_), "111111111");
        if (!c.was_active) {
            EXPECT_EQ(test::active(app_), std::optional<HostSession>(active));
        } else {
            // It had replaced the active session (now closed) and was taken out again.
            EXPECT_EQ(test::active(app_), std::nullopt);
            EXPECT_TRUE(test::eventually([&] { return active->closes_finished == 1; }));
            active = std::make_shared<FakePeerConnection>();
            ASSERT_TRUE(build(active).answer);
        }
    }
    const auto foveated = std::make_shared<FakePeerConnection>();
    foveated->add_track_errors["foveated"] = "no sender";
    EXPECT_TRUE(build(foveated).answer);  // silently without the foveated track
    EXPECT_EQ(foveated->tracks().size(), 2u);
    (void)test::run_task([&] { return foveated->close(); });
}

// The memory a session's libraries freed goes back once per session, after its capture loop and its
// connection are gone: a session ended by the viewer and one replaced by a new viewer's.
TEST_F(HostSessionBuild, EachEndedSessionGivesFreeMemoryBackOnce) {
    const auto settled = [&](int n) {
        const bool reached = test::eventually([&] { return releases_->load() >= n; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and no second call follows
        return reached && releases_->load() == n;
    };
    testing::internal::CaptureStdout();
    auto first = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(first).answer);
    test::run_task([&] { return first->peer_state(PeerConnectionState::Connected); });
    EXPECT_TRUE(settled(0));  // running
    EXPECT_TRUE(test::run_task([&] { return disconnect_active_webrtc_session(app_); }));
    first.reset();
    EXPECT_TRUE(settled(1)) << releases_->load();

    auto second = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(second).answer);
    auto third = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(third).answer);
    EXPECT_TRUE(test::eventually([&] { return second->closes_finished == 1; }));
    second.reset();
    EXPECT_TRUE(settled(2)) << releases_->load();  // the third still runs

    (void)test::run_task([&] { return third->close(); });
    test::set_active(app_, std::nullopt);
    third.reset();
    EXPECT_TRUE(settled(3)) << releases_->load();
    testing::internal::GetCapturedStdout();
}

bool holds_idr_slice(std::span<const std::uint8_t> au) {
    for (std::size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
    return false;
}

// A viewer that lost a packet of either track asks for a key frame on that track, and gets one at
// once, also while the screen stays still (a still screen sends a frame a second).
TEST_F(HostSessionBuild, AKeyFrameRequestOnEitherTrackIsAnsweredAtOnce) {
    still_screen_ = true;
    auto pc = std::make_shared<FakePeerConnection>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(build(pc).answer);
    testing::internal::GetCapturedStderr();
    test::run_task([&] { return pc->peer_state(PeerConnectionState::Connected); });
    const auto tracks = pc->tracks();
    ASSERT_EQ(tracks.size(), 3u);
    for (std::size_t t : {0u, 1u}) {
        SCOPED_TRACE(tracks[t].id);
        const auto& track = *tracks[t].writer;
        // The opening key frame, then the screen stays still (a frame a second, none of them a key frame).
        ASSERT_TRUE(test::eventually([&] { return track.samples().size() >= 2; }, std::chrono::seconds(30)));
        const auto before = track.samples().size();
        tracks[t].writer->ask_for_key_frame();
        // A frame already on its way when the request is made may land first: the key frame is the one
        // after it at the latest (without the request, the next one is due in half a minute).
        const auto key_frame_among_the_next_two = [&] {
            const auto samples = track.samples();
            for (std::size_t i = before; i < std::min(samples.size(), before + 2); ++i)
                if (holds_idr_slice(samples[i].data)) return true;
            return false;
        };
        ASSERT_TRUE(test::eventually([&] { return track.samples().size() >= before + 2 || key_frame_among_the_next_two(); },
                                     std::chrono::seconds(30)));
        EXPECT_TRUE(key_frame_among_the_next_two()) << "neither of the two frames after the request is a key frame";
    }
    (void)test::run_task([&] { return pc->close(); });
}

// ICE comes up before the encryption does, and the shared capture flag with it: the screen track gets
// nothing until the connection is up (a frame sent before reaches nobody), then a key frame first.
// The next session starts with the screen facility and the encoder the ended one left.
TEST_F(HostSessionBuild, TheFirstFrameIsAKeyFrameOnceTheConnectionIsUpAndTheNextSessionStartsWarm) {
    still_screen_ = true;
    spare_ = std::make_shared<SpareCapture>();
    auto pc = std::make_shared<FakePeerConnection>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(build(pc).answer);
    testing::internal::GetCapturedStderr();
    test::run_task([&] { return pc->ice_state(IceConnectionState::Connected); });
    ASSERT_TRUE(app_.state().capture_active->load());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto screen_track = pc->tracks()[0].writer;
    EXPECT_TRUE(screen_track->samples().empty()) << "frames went out before the connection was up";
    test::run_task([&] { return pc->peer_state(PeerConnectionState::Connected); });
    ASSERT_TRUE(test::eventually([&] { return !screen_track->samples().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(holds_idr_slice(screen_track->samples().front().data));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(test::run_task([&] { return disconnect_active_webrtc_session(app_); }));
    pc.reset();
    const bool ended = test::eventually([&] { return releases_->load() == 1; });  // its capture loop has ended
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    auto second = std::make_shared<FakePeerConnection>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(build(second).answer);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(screens_opened_.load(), 1);
    EXPECT_FALSE(spare_->take_encoder()) << "the second session made an encoder of its own";
    test::run_task([&] { return second->peer_state(PeerConnectionState::Connected); });
    const auto second_track = second->tracks()[0].writer;
    ASSERT_TRUE(test::eventually([&] { return !second_track->samples().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(holds_idr_slice(second_track->samples().front().data));
    (void)test::run_task([&] { return second->close(); });
}

TEST_F(HostSessionBuild, TheDisconnectCommandForgetsTheSessionAndClosesIt) {
    // Without a session: the shared state is cleared all the same.
    app_.state().capture_active->store(true);
    test::set_viewer(app_, "305172648");
    EXPECT_TRUE(test::run_task([&] { return disconnect_active_webrtc_session(app_); }));
    EXPECT_FALSE(app_.state().capture_active->load());
    EXPECT_EQ(test::viewer(app_), "");

    auto pc = std::make_shared<FakePeerConnection>();
    ASSERT_TRUE(build(pc).answer);
    test::run_task([&] { return pc->peer_state(PeerConnectionState::Connected); });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(test::run_task([&] { return disconnect_active_webrtc_session(app_); }));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::active(app_), std::nullopt);
    EXPECT_EQ(pc->close_calls, 1);
    EXPECT_FALSE(app_.state().capture_active->load());
    const auto events = app_.events();
    EXPECT_EQ(events.back(), (test::EmittedEvent{"native-webrtc-state", "\"closed\""}));
    EXPECT_TRUE(test::run_task([&] { return disconnect_active_webrtc_session(app_); }));  // again: nothing more
    EXPECT_EQ(pc->close_calls, 1);

    auto stuck = std::make_shared<FakePeerConnection>();
    stuck->close_error = "stack refused";
    test::set_active(app_, stuck);
    EXPECT_EQ(test::run_task([&] { return disconnect_active_webrtc_session(app_); }).error(),
              "關閉 WebRTC session 失敗: stack refused");
    EXPECT_EQ(test::active(app_), std::nullopt);
}

}  // namespace
}  // namespace ovra
