#include "webrtc/host_session.hpp"

#include "engine/allocator.hpp"
#include "engine/async_mutex.hpp"
#include "engine/debug_log.hpp"
#include "input/input_handlers.hpp"
#include "media/audio_streamer.hpp"
#include "media/capture_loop.hpp"
#include "media/frame_sender.hpp"
#include "media/video_streamer.hpp"
#include "ui/event_pump.hpp"
#include "webrtc/channel_dispatch.hpp"
#include "webrtc/connection_state_rules.hpp"
#include "webrtc/ice_exchange.hpp"
#include "webrtc/link_stats.hpp"
#include "webrtc/system_control.hpp"

#include <iostream>

namespace ovra {

namespace {

void step(std::string_view message) { debug_log("PEERBUILD", message); }

// Sessions are built one at a time. Two builds side by side would each close the other's connection
// when it took the active slot, halfway through the other's set-up: that viewer got no answer.
AsyncMutex& build_turn() {
    static AsyncMutex turn;
    return turn;
}

Task<void> run_audio_capture(AudioStreamer streamer, std::shared_ptr<AudioHost> host, asio::any_io_executor blocking,
                             std::shared_ptr<std::atomic<bool>> capture_active,
                             std::shared_ptr<std::atomic<bool>> session_running) {
    co_await start_audio_capture(streamer, std::move(host), std::move(blocking), std::move(capture_active),
                                 std::move(session_running));
}

// A build that fails once its connection exists leaves nothing running: its flag is cleared, its
// connection leaves the active slot (if it got there) and is closed.
// Returns `failure` for the caller to resolve with.
Task<std::string> abandon_build(App& app, std::shared_ptr<PeerConnection> pc, std::shared_ptr<std::atomic<bool>> running,
                                std::string failure) {
    if (running) running->store(false);
    {
        auto slot = co_await app.state().active_session.lock();
        if (*slot && slot->value() == pc) {
            slot->reset();
            auto input = co_await app.state().active_input.lock();
            input->reset();
        }
    }
    app.runtime().spawn(close_peer_connection_task(std::move(pc)));
    co_return failure;
}

// The process's one: what the last session set up for its capture is kept for the next.
std::shared_ptr<SpareCapture> spare_capture() {
    static const auto spare = std::make_shared<SpareCapture>();
    return spare;
}

}  // namespace

HostSessionPlatform host_session_platform(App& app) {
    Runtime& runtime = app.runtime();
    return {
        [&runtime](std::vector<IceServer> servers) { return build_webrtc_api(runtime, std::move(servers)); },
        [] { return default_audio_host(); },
        []() -> std::unique_ptr<ScreenCapture> {
            auto screen = open_screen_capture();
            if (!screen) return nullptr;
            return std::move(*screen);
        },
        nullptr,
        release_free_memory,
        spare_capture(),
    };
}

Task<void> close_previous_session(std::shared_ptr<PeerConnection> pc) {
    auto closed = co_await pc->close();
    if (closed) {
        std::cout << "[WebRTC] 已關閉上一條殘留 session，確保單一 active 連線" << std::endl;
    } else {
        std::cerr << "[WebRTC] 關閉舊 session 失敗（可忽略）: " << closed.error() << std::endl;
    }
}

// GCC 12 pairs the frame's aligned allocation in Boost.Asio with the wrong delete when it inlines
// this coroutine's frame allocation (a false -Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<TextResult<std::string>> build_host_peer(App& app, std::string offer_sdp,
                                              std::optional<std::vector<TurnServerConfig>> turn_servers,
                                              std::optional<std::string> remote_id, HostSessionPlatform platform) {
    auto& state = app.state();
    const auto turn = co_await build_turn().lock();
    // 1. When no viewer ID is given the previous one stays the target of the candidates. The session
    // keeps its own: its candidates go to its viewer, whoever a later build names.
    std::string viewer;
    {
        auto id = co_await state.viewer_id->lock();
        if (remote_id) *id = *remote_id;
        viewer = *id;
    }
    // 2-3.
    auto made = co_await platform.make_peer_connection(build_ice_servers(std::move(turn_servers)));
    if (!made) co_return std::unexpected(made.error().display());
    std::shared_ptr<PeerConnection> pc = std::move(*made);

    // 4-8.
    step("Adding video track");
    auto screen = pc->add_track(MediaKind::Video, "screen", kHostStreamId);
    if (!screen) co_return std::unexpected(co_await abandon_build(app, pc, nullptr, "網路連線錯誤: 無法加入視訊軌道: " + screen.error()));
    step("Adding foveated video track");
    auto foveated = pc->add_track(MediaKind::Video, "foveated", kHostStreamId);
    std::shared_ptr<TrackWriter> foveated_track = foveated ? *foveated : nullptr;
    step("Creating VideoStreamer");
    auto video = VideoStreamer::create(*screen, foveated_track,
                                       platform.spare_capture ? platform.spare_capture->take_encoder() : nullptr);
    if (!video) co_return std::unexpected(co_await abandon_build(app, pc, nullptr, video.error()));
    step("VideoStreamer created");
    step("Adding audio track");
    auto audio_track = pc->add_track(MediaKind::Audio, "audio", kHostStreamId);
    if (!audio_track) co_return std::unexpected(co_await abandon_build(app, pc, nullptr, "網路連線錯誤: 無法加入音訊軌道: " + audio_track.error()));
    step("Creating AudioStreamer");
    auto audio = AudioStreamer::create(*audio_track);
    if (!audio) co_return std::unexpected(co_await abandon_build(app, pc, nullptr, audio.error()));
    step("AudioStreamer created");

    // 9-13.
    auto capture_active = state.capture_active;
    auto running = std::make_shared<std::atomic<bool>>(true);
    // The sound is opened on the blocking pool: the answer never waits for the sound server.
    app.runtime().spawn(run_audio_capture(std::move(*audio), platform.audio_host(), app.runtime().blocking_executor(),
                                          capture_active, running));
    auto [status_tx, status_rx] = Channel<std::string>::make(Channel<std::string>::unbounded);
    app.runtime().spawn(forward_video_status(app, std::move(status_rx)));
    auto quality = subscribe_quality_target(state.link_quality);
    SessionChannelContext session{&app,
                                  pc,
                                  running,
                                  std::make_shared<Watch<std::uint32_t>>(0),
                                  std::make_shared<ReplayCell>(0),
                                  std::make_shared<ReplayCell>(0),
                                  platform.clipboard};

    // 14-15. The monitor list (from the screen facility the capture loop then owns) and the host's
    // own control channel.
    auto screen_capture = platform.spare_capture ? platform.spare_capture->take_screen() : nullptr;
    if (!screen_capture && platform.open_screen) screen_capture = platform.open_screen();
    auto monitor_list = screen_capture ? build_monitor_list_message(*screen_capture) : std::nullopt;
    if (auto control = pc->create_data_channel("system-control", DataChannelOptions{})) {
        install_host_control_handlers(session, *control, std::move(monitor_list));
    } else {
        std::cerr << "[SystemControl] Failed to setup system control channel: 網路連線錯誤: 無法建立 system-control 通道: "
                  << control.error() << std::endl;
    }

    // 16.
    spawn_link_stats_task(app.runtime(), state.link_quality, pc);

    // 17. Frame senders, then the capture loop on a blocking thread.
    step("Starting video capture loop");
    auto [main_tx, main_rx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
    auto [fov_tx, fov_rx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
    app.runtime().spawn(video_frame_sender(std::move(main_rx), video->track));
    if (video->foveated_track) app.runtime().spawn(foveated_frame_sender(std::move(fov_rx), video->foveated_track));
    // The loop sends its first frame, a key frame, once this connection is up (the shared capture
    // flag may be set from an earlier session, and ICE connects before DTLS does: a frame sent then
    // reaches nobody). When the connection comes back after a drop, and each time the viewer asks, it
    // makes a new key frame instead of leaving the viewer to wait up to a second for the next.
    auto connected = std::make_shared<std::atomic<bool>>(false);
    auto key_frame_wanted = std::make_shared<std::atomic<bool>>(false);
    video->track->on_key_frame_request([key_frame_wanted] { key_frame_wanted->store(true); });
    auto foveated_key_frame_wanted = std::make_shared<std::atomic<bool>>(false);
    if (video->foveated_track)
        video->foveated_track->on_key_frame_request([foveated_key_frame_wanted] { foveated_key_frame_wanted->store(true); });
    CaptureLoopContext context{session.monitor_index->subscribe(), running, capture_active, std::move(quality),
                               video->encoder, std::move(main_tx), std::move(fov_tx), std::move(status_tx),
                               video->foveated_encoder, std::move(screen_capture), key_frame_wanted,
                               kIdleFrameInterval, foveated_key_frame_wanted, connected, platform.spare_capture};
    if (video->foveated_track)
        context.foveated_wanted = [track = std::weak_ptr(video->foveated_track)] {
            const auto t = track.lock();
            return t && t->has_sender();
        };
    // What the session's libraries (encoders, the stack's elements and threads) freed goes back to
    // the system once both the capture loop and the connection's handlers are gone.
    auto release_memory = platform.release_free_memory ? release_when_dropped(platform.release_free_memory) : nullptr;
    app.runtime().spawn_blocking([context = std::move(context), release_memory]() mutable { capture_loop(std::move(context)); });
    step("Video capture loop started");

    // 18.
    pc->set_local_candidate_handler(on_local_ice_candidate(app, viewer));
    auto own_viewer = viewer.empty() ? std::nullopt : std::optional<std::string>(viewer);
    pc->set_peer_state_handler([rules = on_peer_state_change(app, pc, running, session.input, std::move(own_viewer)),
                                connected, key_frame_wanted, release_memory = std::move(release_memory)](PeerConnectionState s) {
        if (s == PeerConnectionState::Connected && connected->exchange(true)) key_frame_wanted->store(true);
        return rules(s);
    });
    pc->set_ice_state_handler(on_ice_state_change(app, pc, running));
    pc->set_data_channel_handler(
        [session](std::shared_ptr<DataChannel> channel) { on_data_channel_dispatch(session, channel); });

    // 19-20.
    // A named description: GCC 12 mishandles aggregate temporaries inside co_await expressions.
    SessionDescription offer{SdpType::Offer, std::move(offer_sdp)};
    if (auto applied = co_await pc->set_remote_description(std::move(offer)); !applied)
        co_return std::unexpected(co_await abandon_build(app, pc, running, applied.error()));

    // 21.
    std::optional<HostSession> previous;
    std::shared_ptr<InputSession> previous_input;
    {
        auto slot = co_await state.active_session.lock();
        previous = std::exchange(*slot, pc);
        auto input = co_await state.active_input.lock();
        previous_input = std::exchange(*input, session.input);
    }
    // Before this viewer can send any input: what the previous viewer held goes now, not when its
    // connection's teardown ends (this session's keys are held by then), and what it was still typing
    // is dropped. (A session already taken out of the slot, by a disconnect, may not have ended yet.)
    if (previous_input) co_await end_input_session(std::move(previous_input));
    if (previous && *previous) app.runtime().spawn(close_previous_session(std::move(*previous)));

    // 22-24.
    auto answer = co_await pc->create_answer();
    if (!answer) co_return std::unexpected(co_await abandon_build(app, pc, running, answer.error()));
    if (auto applied = co_await pc->set_local_description(*answer); !applied) co_return std::unexpected(co_await abandon_build(app, pc, running, applied.error()));
    co_return std::move(answer->sdp);
}

#pragma GCC diagnostic pop

}  // namespace ovra
