// A send whose bytes the page hands over a piece at a time, over fake channels with the test
// answering as the viewer: frames over the lanes at their offsets, resume, pieces taking their
// turns, order and size checks,
// cancel, and the end.
#include "file_transfer/file_channels.hpp"
#include "file_transfer/protocol.hpp"
#include "file_transfer/streamed_send.hpp"
#include "fixture.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <numeric>

namespace ovra {
namespace {

namespace ft = file_transfer;
using nlohmann::json;
using ChannelPtr = std::shared_ptr<FakeDataChannel>;
using namespace std::chrono_literals;

const SendTiming kQuick{1ms, 200, 200ms};

// The test plays the viewer: it reads what the host put on the control channel, answers through
// reply, and looks at the frames on the two lanes. Sends that wait for an answer must be started
// as futures, or the test would block before it could give one.
class StreamedSendTest : public test::FileTransferFixture {
protected:
    // Waits until the engine's state holds the control channel and both lanes, so that no test
    // starts a send before they are registered.
    StreamedSendTest() {
        accept_control_channel(app, control, session);
        for (auto& lane : lanes) accept_data_lane(app, lane);
        EXPECT_TRUE(eventually([&] {
            return run([](EngineState& s) -> Task<bool> {
                co_return *co_await s.file_control_channel.lock() != nullptr && (co_await s.file_data_lanes.lock())->size() == 2;
            }(app.state()));
        }));
    }
    // The control text with this action number `nth` (0 the first).
    json wait_for(std::string_view action, std::size_t nth = 0) {
        // Scans all texts sent since the test began on each poll, so `nth` counts over the whole
        // test: after two sends, 1 finds the second start.
        json found;
        EXPECT_TRUE(eventually([&] {
            std::size_t seen = 0;
            for (const auto& text : control->sent_texts()) {
                // With these arguments a bad text gives a discarded value instead of an exception,
                // and the object check skips it.
                auto m = json::parse(text, nullptr, false);
                // The count goes up only for a matching action, because && stops before it
                // otherwise.
                if (m.is_object() && m.value("action", "") == action && seen++ == nth) {
                    found = m;
                    return true;
                }
            }
            return false;
        })) << "no " << action;
        return found;
    }
    void reply(const json& m) { run(control->receive(m.dump())); }
    template <class T>
    std::future<T> start(Task<T> task) {
        // Runs the task on the runtime while the test's thread goes on, which lets the test answer
        // it or start another piece.
        return asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future);
    }
    // (offset, length) of the frames a lane carries.
    static std::vector<std::pair<std::uint64_t, std::size_t>> frames(const FakeDataChannel& lane) {
        std::vector<std::pair<std::uint64_t, std::size_t>> out;
        for (const auto& s : lane.sent())
            if (auto h = ft::parse_frame_header(s.bytes)) out.emplace_back(h->offset, h->length);
        return out;
    }
    // Starts a send of `size` bytes and answers its start with `resume`.
    StreamedSendStart begin(std::uint64_t size, std::uint64_t resume) {
        // Started as a future because the send needs the resume answer given below before it can
        // return.
        auto started = start(sends.start(app, "a/b:c.bin", size, 1'700'000'123'456, kQuick));
        // Earlier start messages stay in the channel's record, so each call must look one further.
        const auto message = wait_for("start", starts_++);
        EXPECT_EQ(message["name"], "b_c.bin");
        // The folder part is dropped and the colon replaced. The time is cut from milliseconds to
        // seconds: 1,700,000,123,456 becomes 1700000123.
        EXPECT_EQ(message["fingerprint"], "b_c.bin-" + std::to_string(size) + "-1700000123");
        reply({{"action", "resume"}, {"id", message["id"]}, {"offset", resume}});
        auto r = started.get();
        EXPECT_TRUE(r) << r.error();
        return r.value_or(StreamedSendStart{});
    }

    ChannelPtr control = channel("file-transfer-control");
    std::array<ChannelPtr, 2> lanes{channel("file-transfer-data-0"), channel("file-transfer-data-1")};
    // Room for two sends, so a third makes the oldest give way.
    StreamedSends sends{2};
    std::size_t starts_ = 0;
};

// The bytes count up from 0 and start over after 255.
std::vector<std::uint8_t> filled(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

TEST_F(StreamedSendTest, PiecesGoOutAsFramesFromTheResumeOffsetThenEndAndComplete) {
    // 184,372 bytes, of which the viewer already has 61,424. The other 122,948 go out as two
    // pieces of 61,474, each 50 bytes more than a frame can hold.
    const std::uint64_t size = 3 * ft::kMaxFramePayload + 100;
    const auto s = begin(size, ft::kMaxFramePayload);
    EXPECT_EQ(s.offset, ft::kMaxFramePayload);
    // Frames go to lane (offset / 61,424) mod 2, cut at the piece's end.
    ASSERT_TRUE(run(sends.piece(app, s.id, s.offset, filled(ft::kMaxFramePayload + 50), kQuick)));
    // Starts at 122,898, inside the third block of 61,424, so its full frame goes to lane 0 (2 mod
    // 2). The last 50 bytes start at 184,322 in the fourth block and go to lane 1 (3 mod 2).
    // Frames are not realigned to block borders.
    ASSERT_TRUE(run(sends.piece(app, s.id, s.offset + ft::kMaxFramePayload + 50, filled(ft::kMaxFramePayload + 50), kQuick)));
    EXPECT_EQ(frames(*lanes[1]), (std::vector<std::pair<std::uint64_t, std::size_t>>{
                                     {ft::kMaxFramePayload, ft::kMaxFramePayload}, {3 * ft::kMaxFramePayload + 50, 50}}));
    EXPECT_EQ(frames(*lanes[0]), (std::vector<std::pair<std::uint64_t, std::size_t>>{
                                     {2 * ft::kMaxFramePayload, 50}, {2 * ft::kMaxFramePayload + 50, ft::kMaxFramePayload}}));
    // Finishing sends the end message and then waits for the viewer's complete, so it runs as a
    // future too.
    auto finishing = start(sends.finish(app, s.id, kQuick));
    EXPECT_EQ(wait_for("end")["id"], s.id);
    reply({{"action", "complete"}, {"id", s.id}, {"name", "b_c.bin"}, {"path", "x"}, {"size", size}});
    auto done = finishing.get();
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(sends.open_count(), 0u);
    // The completed send is forgotten, and its id is no longer valid.
    EXPECT_EQ(run(sends.finish(app, s.id, kQuick)).error(), "傳送不存在或已結束");
}

// The page has many pieces on their way at once; their calls may begin in any order.
TEST_F(StreamedSendTest, APieceAheadWaitsForThePiecesBeforeIt) {
    const auto s = begin(30, 0);
    // Both pieces lie ahead of offset 0, the next one due, so neither may put anything on a lane
    // yet.
    auto third = start(sends.piece(app, s.id, 20, filled(10), kQuick));
    auto second = start(sends.piece(app, s.id, 10, filled(10), kQuick));
    EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(lanes[0]->sent().empty());
    // Bytes 0 to 9 make offset 10 due, which frees the second piece, which in turn frees the
    // third.
    ASSERT_TRUE(run(sends.piece(app, s.id, 0, filled(10), kQuick)));
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(third.get());
    // All three offsets are below 61,424, so they share lane 0, and their order there shows the
    // order of sending.
    EXPECT_EQ(frames(*lanes[0]), (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 10}, {10, 10}, {20, 10}}));
    // A piece behind the next one is refused, and the send with it.
    EXPECT_EQ(run(sends.piece(app, s.id, 5, filled(10), kQuick)).error(), "檔案片段位置不符: 5 (預期 30)");
    // The refusal of one piece ends the whole send, even though all 30 bytes had gone out.
    EXPECT_EQ(sends.open_count(), 0u);

    // A piece waiting behind one that fails fails too.
    const auto t = begin(30, 0);
    // Waits for offset 10, which never becomes due. It must be woken with an error when the piece
    // before it fails, or its caller would hang.
    auto waiting = start(sends.piece(app, t.id, 10, filled(10), kQuick));
    EXPECT_EQ(run(sends.piece(app, t.id, 0, filled(31), kQuick)).error(), "檔案片段超出檔案大小: 31 > 30");
    EXPECT_EQ(waiting.get().error(), "傳送不存在或已結束");
}

TEST_F(StreamedSendTest, OversizedOrUnfinishedSendsAreRefusedAndForgotten) {
    auto s = begin(1000, 0);
    EXPECT_EQ(run(sends.piece(app, s.id, 0, filled(1001), kQuick)).error(), "檔案片段超出檔案大小: 1001 > 1000");
    // The failed piece ended the first send, so the next check needs a new one.
    s = begin(1000, 0);
    ASSERT_TRUE(run(sends.piece(app, s.id, 0, filled(999), kQuick)));
    // Finishing checks that every byte was handed over: the text gives the file's size, 1000, and
    // then the offset reached, 999.
    EXPECT_EQ(run(sends.finish(app, s.id, kQuick)).error(), "檔案片段位置不符: 1000 (預期 999)");
    EXPECT_EQ(sends.open_count(), 0u);
}

TEST_F(StreamedSendTest, ACancelMarkStopsTheNextPieceAndTheOldestSendGivesWayToANewOne) {
    const auto s = begin(1000, 0);
    // Only marks the transfer as cancelled. The next piece finds the mark, fails with this text
    // and removes the send, and the sends begun afterwards are not affected.
    run([](EngineState& st) -> Task<void> { co_await cancel_active_file_transfer(st); }(app.state()));
    EXPECT_EQ(run(sends.piece(app, s.id, 0, filled(10), kQuick)).error(), "file_transfer_cancelled_by_user");
    EXPECT_EQ(sends.open_count(), 0u);

    const auto first = begin(10, 0);
    const auto second = begin(10, 0);
    // The third start pushes out the first, the oldest. The other two keep their places and still
    // accept offset 0.
    const auto third = begin(10, 0);
    EXPECT_EQ(sends.open_count(), 2u);
    EXPECT_EQ(run(sends.piece(app, first.id, 0, filled(10), kQuick)).error(), "傳送不存在或已結束");
    EXPECT_TRUE(run(sends.piece(app, second.id, 0, filled(10), kQuick)));
    EXPECT_TRUE(run(sends.piece(app, third.id, 0, filled(10), kQuick)));
}

}  // namespace
}  // namespace ovra
