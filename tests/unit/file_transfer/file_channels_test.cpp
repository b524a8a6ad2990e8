// The host's file channels over fake data channels: slots, message routing, replies, the record of
// the peer's replies for the sending side, and the "file-transfer-received" announcement.
#include "file_transfer/file_channels.hpp"
#include "file_transfer/file_sending.hpp"
#include "file_transfer/protocol.hpp"
#include "fixture.hpp"
#include "support/read_file.hpp"

#include <nlohmann/json.hpp>

namespace ovra {
namespace {

namespace ft = file_transfer;
using nlohmann::json;
using ChannelPtr = std::shared_ptr<FakeDataChannel>;

std::string start_text(const std::string& id, const std::string& name, std::uint64_t size) {
    return json{{"action", "start"}, {"id", id}, {"name", name}, {"size", size}}.dump();
}

// Builds a frame whose payload belongs at `offset` in the file: offset 3 with "def" fills bytes 3
// to 5.
std::vector<std::uint8_t> frame_bytes(std::uint64_t offset, std::string_view payload) {
    return ft::build_transfer_frame(offset, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// Plays the peer: it hands fake channels to the accept functions, delivers messages on them and
// reads the engine's slots back. The slot readers return copies, so a test can keep an earlier
// channel or receiver and compare it with a later one.
class FileChannelsTest : public test::FileTransferFixture {
protected:
    template <class T>
    T slot(Guarded<T>& g) {
        // The lock is held just while the value is copied, and is released when the coroutine
        // ends. The lambda captures nothing and takes the guard as a parameter, because parameters
        // live in the coroutine's frame while captures would live in the lambda object.
        return run([](Guarded<T>& g) -> Task<T> {
            auto held = co_await g.lock();
            co_return *held;
        }(g));
    }
    std::shared_ptr<FileReceiver> published() { return slot(app.state().file_receiver); }
    std::shared_ptr<DataChannel> control_slot() { return slot(app.state().file_control_channel); }
    std::shared_ptr<DataChannel> legacy_slot() { return slot(app.state().legacy_file_channel); }
    std::vector<std::shared_ptr<DataChannel>> lanes_slot() { return slot(app.state().file_data_lanes); }

    // Accepts a fake channel the way its label asks for and returns once the engine's slot shows
    // it, since the slot may be filled after the accept call has returned. The label must be one
    // that file_channel_kind knows: its result is dereferenced unchecked.
    ChannelPtr accepted(std::string label, DataChannelState state = DataChannelState::Open) {
        auto c = channel(label, state);
        switch (*file_channel_kind(label)) {
            case FileChannelKind::Control: {
                // Taken before the accept, because a control channel brings a new receiver as well
                // as filling its slot. Waiting for the slot alone could let a test go on with the
                // receiver of an earlier control channel.
                const auto before = published();
                accept_control_channel(app, c, session);
                EXPECT_TRUE(eventually([&] { return control_slot() == c && published() != before; }));
                break;
            }
            case FileChannelKind::DataLane: {
                accept_data_lane(app, c);
                // Lanes add up instead of replacing each other, so the new one is looked for
                // anywhere in the list.
                EXPECT_TRUE(eventually([&] {
                    auto lanes = lanes_slot();
                    return std::find(lanes.begin(), lanes.end(), c) != lanes.end();
                }));
                break;
            }
            case FileChannelKind::Legacy:
                accept_legacy_channel(app, c, session);
                EXPECT_TRUE(eventually([&] { return legacy_slot() == c; }));
                break;
        }
        return c;
    }
    // Returns when the channel's receive coroutine has ended, which lets the tests check replies
    // and files straight away without polling.
    void receive(const ChannelPtr& c, std::string_view text) { run(c->receive(text)); }
    void receive(const ChannelPtr& c, std::vector<std::uint8_t> bytes) { run(c->receive(std::move(bytes))); }
};

TEST(FileChannelKind, Labels) {
    // The control and legacy labels must match whole and in case. A lane is recognised by the
    // prefix "file-transfer-data-", whatever follows it, even nothing; without the last dash the
    // label has no kind.
    const std::pair<std::string, std::optional<FileChannelKind>> cases[] = {
        {"file-transfer-control", FileChannelKind::Control},
        {"file-transfer", FileChannelKind::Legacy},
        {"file-transfer-data-0", FileChannelKind::DataLane},
        {"file-transfer-data-recovery-1700000000000-0", FileChannelKind::DataLane},
        {"file-transfer-data-", FileChannelKind::DataLane},
        {"file-transfer-data", std::nullopt},
        {"file-transfer-controls", std::nullopt},
        {"File-Transfer", std::nullopt},
        {"clipboard", std::nullopt},
    };
    for (const auto& [label, kind] : cases) EXPECT_EQ(file_channel_kind(label), kind) << label;
}

TEST_F(FileChannelsTest, ReceivesOverLanesAndAnnouncesTheFile) {
    auto control = accepted("file-transfer-control");
    auto lane0 = accepted("file-transfer-data-0");
    auto lane1 = accepted("file-transfer-data-1");
    // The control channel gets an open handler, which stores it again when it opens; a lane is
    // stored on acceptance and gets none.
    EXPECT_TRUE(control->has_open_handler() && control->has_close_handler());
    EXPECT_FALSE(lane0->has_open_handler());

    // The parts come in the wrong order on purpose: bytes 3 to 5, then the end, then bytes 0 to 2.
    // An end that arrives early must not finish or fail the transfer; the last frame brings the
    // count to 6 of 6 and completes it.
    receive(control, start_text("t", "a.txt", 6));
    receive(lane1, frame_bytes(3, "def"));
    receive(control, R"({"action":"end","id":"t"})");
    receive(lane0, frame_bytes(0, "abc"));
    EXPECT_EQ(test::read_file(transfers() / "a.txt"), "abcdef");
    // Replies of the lanes' receiver go out on the control channel.
    EXPECT_EQ(control->sent_texts(),
              (std::vector<std::string>{
                  R"({"action":"resume","id":"t","offset":0})",
                  R"({"action":"progress","id":"t","name":"a.txt","received":6,"size":6})",
                  R"({"action":"complete","id":"t","name":"a.txt","path":"Downloads/ovra-transfers/a.txt","size":6})"}));
    EXPECT_TRUE(lane0->sent().empty());
    // The event carries the full path for this host, whereas the reply to the peer above shows
    // only the part from Downloads on.
    EXPECT_EQ(app.events(), (std::vector<test::EmittedEvent>{
                                {"file-transfer-received",
                                 json{{"name", "a.txt"}, {"path", (transfers() / "a.txt").string()}, {"size", 6}}.dump()}}));
}

TEST_F(FileChannelsTest, ControlChannelDropsFramesAndLooseText) {
    auto control = accepted("file-transfer-control");
    receive(control, start_text("t", "b.txt", 3));
    receive(control, frame_bytes(0, "abc"));
    receive(control, " {\"action\":\"end\",\"id\":\"t\"}");
    // Begins like a control message, but 0xff can't occur in UTF-8, so these bytes are no JSON
    // text either.
    receive(control, std::vector<std::uint8_t>{'{', 0xff});
    EXPECT_EQ(published()->received(), 0u);
    EXPECT_EQ(control->sent().size(), 1u);  // the resume only
}

TEST_F(FileChannelsTest, LaneRepliesFallBackToTheLegacyChannelOrAreDropped) {
    auto control = accepted("file-transfer-control");
    auto legacy = accepted("file-transfer");
    auto lane = accepted("file-transfer-data-0");
    // Larger than the two frames below together, so the transfer stays unfinished and the only
    // reply at stake is progress.
    receive(control, start_text("t", "c.bin", 200'000));
    control->set_state(DataChannelState::Closed);
    // The control channel still holds its slot but is closed, so the progress reply to this frame
    // has to go out on the legacy channel.
    receive(lane, frame_bytes(0, std::string(70'000, 'x')));
    ASSERT_EQ(legacy->sent_texts().size(), 1u);
    EXPECT_EQ(json::parse(legacy->sent_texts()[0])["action"], "progress");
    legacy->set_state(DataChannelState::Closed);
    // With both channels closed the reply has nowhere to go, yet the bytes count: 70,000 + 70,000
    // = 140,000.
    receive(lane, frame_bytes(70'000, std::string(70'000, 'y')));
    EXPECT_EQ(published()->received(), 140'000u);  // written all the same
    EXPECT_EQ(legacy->sent_texts().size(), 1u);
}

TEST_F(FileChannelsTest, ANewerChannelSupersedesAndAnOlderCloseLeavesIt) {
    auto first = accepted("file-transfer-control");
    auto first_receiver = published();
    auto second = accepted("file-transfer-control");
    auto second_receiver = published();
    EXPECT_NE(first_receiver, second_receiver);
    // A close empties the slot only if the slot still holds the channel that closed. Without that
    // check the late close of the first channel would throw out the second.
    run(first->remote_close());
    EXPECT_EQ(control_slot(), second);
    EXPECT_EQ(published(), second_receiver);
    // A control message on the first puts its own receiver back.
    receive(first, R"({"action":"cancel","id":"none"})");
    EXPECT_EQ(published(), first_receiver);
    // The slot holds the second channel while the published receiver is the first one's, so this
    // close shows that the two are handled apart.
    run(second->remote_close());
    EXPECT_EQ(control_slot(), nullptr);
    EXPECT_EQ(published(), first_receiver);  // a close never touches the receiver

    auto old_legacy = accepted("file-transfer");
    auto new_legacy = accepted("file-transfer");
    run(old_legacy->remote_close());
    EXPECT_EQ(legacy_slot(), new_legacy);
    run(new_legacy->remote_close());
    EXPECT_EQ(legacy_slot(), nullptr);

    auto lane_a = accepted("file-transfer-data-0");
    auto lane_b = accepted("file-transfer-data-1");
    // Closing one lane takes out that lane alone and leaves the others in the list.
    run(lane_a->remote_close());
    EXPECT_EQ(lanes_slot(), std::vector<std::shared_ptr<DataChannel>>{lane_b});
}

TEST_F(FileChannelsTest, OpenHandlersStoreTheChannelAgain) {
    // This channel is stored while it is still connecting, then loses the slot to `other`. Its
    // open handler runs later and takes the slot back, so the channel that opened last is the one
    // in use.
    auto control = channel("file-transfer-control", DataChannelState::Connecting);
    accept_control_channel(app, control, session);
    ASSERT_TRUE(eventually([&] { return control_slot() == control; }));
    auto other = accepted("file-transfer-control");
    run(control->open());
    EXPECT_EQ(control_slot(), control);
}

TEST_F(FileChannelsTest, RecordsThePeersRepliesForTheSendingSide) {
    auto control = accepted("file-transfer-control");
    auto legacy = accepted("file-transfer");
    run([](EngineState& s) -> Task<void> {
        auto sends = co_await s.active_sends.lock();
        // Replies are kept only for ids listed as active sends, so the ids must be entered before
        // any reply arrives. "running" gets no resume or complete; it is there for the cancel
        // below.
        sends->insert({"a", "b", "c", "d", "running"});
    }(app.state()));
    receive(control, R"({"action":"resume","id":"a","offset":-5})");
    receive(control, R"({"action":"resume","id":"b","offset":"123"})");
    receive(legacy, R"({"action":"resume","id":"c","offset":77})");
    receive(control, R"({"action":"resume","offset":1})");
    receive(control, R"({"action":"resume","id":7,"offset":1})");
    receive(legacy, R"({"action":"complete","id":"d","name":"x","path":"p","size":1})");
    // A negative offset and an offset given as a string both count as 0, so the send starts from
    // the beginning. A reply with no id, or with a number as its id, leaves no entry.
    EXPECT_EQ(slot(app.state().resume_offsets), (std::unordered_map<std::string, std::uint64_t>{{"a", 0}, {"b", 0}, {"c", 77}}));
    EXPECT_EQ(slot(app.state().completed_sends), std::unordered_set<std::string>{"d"});

    // A cancel from the viewer marks only a send that is running.
    receive(control, R"({"action":"cancel","id":"running"})");
    receive(control, R"({"action":"cancel","id":"finished"})");
    EXPECT_EQ(slot(app.state().cancelled_sends), std::unordered_set<std::string>{"running"});

    // A send that ends takes whatever replies to it are left.
    run(clear_transfer_state(app.state(), "a"));
    run(clear_transfer_state(app.state(), "d"));
    // Clearing is by id: "a" loses its offset and "d" its completion, while the entries of "b" and
    // "c" stay.
    EXPECT_EQ(slot(app.state().resume_offsets), (std::unordered_map<std::string, std::uint64_t>{{"b", 0}, {"c", 77}}));
    EXPECT_TRUE(slot(app.state().completed_sends).empty());
}

// Replies whose id names no send of this host are not kept: a viewer writing resume and complete
// with ever new long ids cannot grow the sending side's maps.
TEST_F(FileChannelsTest, RepliesToSendsThisHostNeverStartedAreDropped) {
    auto control = accepted("file-transfer-control");
    auto legacy = accepted("file-transfer");
    // The number in front makes each id distinct and the padding makes it long: 64 ids of 60 KiB
    // would add up to 3,840 KiB in a map that kept them.
    const std::string padding(60 * 1024, 'i');
    for (int n = 0; n < 64; ++n) {
        const std::string id = std::to_string(n) + padding;
        // Even rounds send resume on the legacy channel and complete on the control channel, odd
        // rounds the other way round, so both channels are tried with both replies.
        receive(n % 2 ? control : legacy, json{{"action", "resume"}, {"id", id}, {"offset", n}}.dump());
        receive(n % 2 ? legacy : control, json{{"action", "complete"}, {"id", id}, {"path", "p"}, {"size", 1}}.dump());
        receive(control, json{{"action", "cancel"}, {"id", id}}.dump());
    }
    EXPECT_TRUE(slot(app.state().resume_offsets).empty());
    EXPECT_TRUE(slot(app.state().completed_sends).empty());
    EXPECT_TRUE(slot(app.state().cancelled_sends).empty());
}

TEST_F(FileChannelsTest, LegacyChannelCarriesControlAndRawDataAndAnnouncesAtOnce) {
    auto legacy = accepted("file-transfer");
    auto control = accepted("file-transfer-control");
    receive(legacy, start_text("L", "legacy.txt", 9));
    receive(legacy, R"({"action":"end","id":"L"})");  // end before the data
    // Ten bytes meet a declared size of 9, so the final "t" is cut off. As the end has already
    // arrived, this write also completes the file.
    receive(legacy, std::string_view("plain text"));    // not "{": data at the count, cut at the size
    EXPECT_EQ(test::read_file(transfers() / "legacy.txt"), "plain tex");
    ASSERT_EQ(app.events().size(), 1u);  // announced by the data path itself
    EXPECT_EQ(app.events()[0].name, "file-transfer-received");
    EXPECT_EQ(legacy->sent_texts().back(),
              R"({"action":"complete","id":"L","name":"legacy.txt","path":"Downloads/ovra-transfers/legacy.txt","size":9})");
    EXPECT_NE(published(), nullptr);
    EXPECT_EQ(published()->received(), 0u);  // the legacy receiver is never published
    EXPECT_TRUE(control->sent().empty());
}

// The legacy and the control channel carry the same file: the later start takes the partial file
// over, and the earlier channel's sender hears so at once on its own channel, not only when it next
// writes. The file completes with the bytes of the transfer that finished it.
TEST_F(FileChannelsTest, ATakenOverTransferIsToldAtOnceOnItsChannel) {
    auto legacy = accepted("file-transfer");
    auto control = accepted("file-transfer-control");
    auto lane = accepted("file-transfer-data-0");
    receive(legacy, start_text("L", "a.txt", 6));
    receive(legacy, frame_bytes(0, "ABC"));
    // Same name and size as the legacy transfer, which has written 3 bytes, so this start resumes
    // at offset 3 instead of 0.
    receive(control, start_text("C", "a.txt", 6));
    EXPECT_EQ(legacy->sent_texts().back(),
              R"({"action":"cancel","id":"L","reason":"another transfer of the same file took it over"})");
    EXPECT_EQ(control->sent_texts().front(), R"({"action":"resume","id":"C","offset":3})");
    // The replaced transfer still sends, at the very offset the lane fills next. If this frame
    // were written, the receiver could end up with "XYZ" in place of "def".
    receive(legacy, frame_bytes(3, "XYZ"));
    receive(lane, frame_bytes(3, "def"));
    receive(control, R"({"action":"end","id":"C"})");
    EXPECT_EQ(test::read_file(transfers() / "a.txt"), "ABCdef");
    EXPECT_EQ(json::parse(control->sent_texts().back())["action"], "complete");
    EXPECT_EQ(legacy->sent_texts().size(), 2u);  // its resume and the cancel, nothing more
}

TEST_F(FileChannelsTest, DataBeforeAnyControlChannelIsDropped) {
    // Lane frames need the receiver that a control channel publishes. None has been accepted here,
    // so the frame leaves neither a reply nor an event.
    auto lane = accepted("file-transfer-data-0");
    receive(lane, frame_bytes(0, "abc"));
    EXPECT_TRUE(lane->sent().empty());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(FileChannelsTest, OpenTransferChannelAndClearingTheSlots) {
    EXPECT_EQ(run(open_transfer_channel(app.state())), std::unexpected(std::string("檔案傳輸通道尚未開啟")));
    // A control channel that is still connecting is passed over for the open legacy channel; once
    // both are open, control is preferred.
    auto control = accepted("file-transfer-control", DataChannelState::Connecting);
    auto legacy = accepted("file-transfer");
    EXPECT_EQ(*run(open_transfer_channel(app.state())), legacy);
    control->set_state(DataChannelState::Open);
    EXPECT_EQ(*run(open_transfer_channel(app.state())), control);

    accepted("file-transfer-data-0");
    // Clearing empties the slots and drops the published receiver but doesn't close the channels,
    // as the close count below shows.
    run(clear_file_transfer_slots(app.state()));
    EXPECT_EQ(control_slot(), nullptr);
    EXPECT_EQ(legacy_slot(), nullptr);
    EXPECT_TRUE(lanes_slot().empty());
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(control->close_calls, 0);
}

TEST(ReceivedFilePayload, PathAsLossyText) {
    EXPECT_EQ(received_file_payload({"a (2).txt", "/home/u/Downloads/ovra-transfers/a (2).txt", 10}),
              R"({"name":"a (2).txt","path":"/home/u/Downloads/ovra-transfers/a (2).txt","size":10})");
    // The byte 0xff is not valid UTF-8, which JSON text requires, so it is replaced by U+FFFD, the
    // bytes EF BF BD. The rest of the path is unchanged.
    EXPECT_EQ(received_file_payload({"x", std::filesystem::path("/tmp/\xff/x"), 1}),
              "{\"name\":\"x\",\"path\":\"/tmp/\xEF\xBF\xBD/x\",\"size\":1}");
}

}  // namespace
}  // namespace ovra
