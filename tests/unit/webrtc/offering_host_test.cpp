#include "webrtc/offering_host.hpp"
#include "webrtc/fake/fake_peer_connection.hpp"
#include "input/input_injector.hpp"
#include "platform/fake/fake_input_sink.hpp"

#include "unit/webrtc/channel_fixture.hpp"
#include "unit/webrtc/session_fixture.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

using Call = platform::FakeInputSink::Call;

std::vector<std::uint8_t> key_down(std::uint32_t seq, std::uint16_t vk) {
    return {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq), 0, 0, 0, 0, 0, 0,
            0, 0, 5, std::uint8_t(vk >> 8), std::uint8_t(vk), 0};
}

// The offer's two channels inject through cells of their own; closing input-control releases what
// is held; the connection itself is closed once the offer is out.
TEST(OfferingHost, InputChannelsWithCellsOfTheirOwnAndAResetOnClose) {
    auto sink = std::make_shared<platform::FakeInputSink>();
    install_input_sink(sink);
    test::FakeApp app;
    auto pc = std::make_shared<FakePeerConnection>();
    const auto offer = test::run_task([&] {
        return create_host_offer(app, std::nullopt, [pc](std::vector<IceServer>) -> Task<CoreResult<std::shared_ptr<PeerConnection>>> {
            co_return std::shared_ptr<PeerConnection>(pc);
        });
    });
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(*offer, pc->offer_sdp);
    EXPECT_TRUE(test::eventually([&] { return pc->closes_finished > 0; }));

    const auto channels = pc->channels();
    ASSERT_EQ(channels.size(), 2u);
    auto& control = *channels[0].channel;
    auto& unreliable = *channels[1].channel;
    EXPECT_EQ(control.label(), "input-control");
    EXPECT_TRUE(channels[0].options.ordered);
    EXPECT_EQ(unreliable.label(), "input-unreliable");
    EXPECT_FALSE(channels[1].options.ordered);
    EXPECT_EQ(channels[1].options.max_retransmits, std::optional<std::uint16_t>(0));

    // The viewer has answered the offer: the channels open.
    auto open = [](FakeDataChannel& c) { test::run_task([&] { return c.open(); }); };
    open(control);
    open(unreliable);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    test::ChannelFixture::deliver(control, key_down(5, 0x10));
    test::ChannelFixture::deliver(unreliable, key_down(5, 0x41));  // its own cell: not a replay
    test::ChannelFixture::deliver(control, key_down(5, 0x41));     // a replay on the control cell
    EXPECT_EQ(sink->take_calls(), (std::vector<Call>{{platform::KeyboardRecord{0, 0x2A, 0x8}},
                                                     {platform::KeyboardRecord{0, 0x1E, 0x8}}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[security input-control] packet rejected: "), std::string::npos);

    test::run_task([&] { return control.remote_close(); });
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[input-control] DataChannel closed, resetting input state to prevent stuck keys.\n"),
              std::string::npos);
    const auto released = sink->take_calls();
    ASSERT_EQ(released.size(), 10u);
    EXPECT_EQ(released[0], (Call{platform::KeyboardRecord{160, 0, 0x2}}));
    EXPECT_EQ(released[9], (Call{platform::KeyboardRecord{0, 0x1E, 0xA}}));  // A, held through the other channel
}

}  // namespace
}  // namespace ovra
