// One answering session's channel context over a FakeApp and a fake peer connection, for the
// channel-protocol tests. The session is the active one unless a test says otherwise.
#pragma once

#include "../engine/run_task.hpp"
#include "support/fake_app.hpp"
#include "webrtc/channel_dispatch.hpp"
#include "webrtc/fake/fake_peer_connection.hpp"

namespace ovra::test {

// A KeyDown packet as the viewer writes it.
inline std::vector<std::uint8_t> key_packet(std::uint32_t seq, std::uint16_t vk) {
    return {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq), 0, 0, 0, 0, 0, 0,
            0, 0, 5, std::uint8_t(vk >> 8), std::uint8_t(vk), 0};
}

struct ChannelFixture {
    FakeApp app;
    std::shared_ptr<FakePeerConnection> peer = std::make_shared<FakePeerConnection>();
    SessionChannelContext session;

    explicit ChannelFixture(std::shared_ptr<platform::ClipboardPort> clipboard = nullptr) {
        session.app = &app;
        session.peer = peer;
        session.session_running = std::make_shared<std::atomic<bool>>(true);
        session.monitor_index = std::make_shared<Watch<std::uint32_t>>(0);
        session.input_control_replay = std::make_shared<ReplayCell>(0);
        session.input_unreliable_replay = std::make_shared<ReplayCell>(0);
        session.clipboard = std::move(clipboard);
        run_task([this]() -> Task<void> {
            auto slot = co_await app.state().active_session.lock();
            *slot = peer;
        });
    }

    static std::shared_ptr<FakeDataChannel> open_channel(std::string label) {
        return std::make_shared<FakeDataChannel>(std::move(label), DataChannelState::Open);
    }

    static void deliver(FakeDataChannel& channel, std::string_view text) {
        run_task([&] { return channel.receive(text); });
    }
    static void deliver(FakeDataChannel& channel, std::vector<std::uint8_t> bytes) {
        run_task([&] { return channel.receive(std::move(bytes)); });
    }
};

}  // namespace ovra::test
