// The host's sends over fake channels, with the test answering as the viewer: lane choice, flow
// control, progress events, waits, cancels and the rejection texts.
#include "file_transfer/file_channels.hpp"
#include "file_transfer/file_sending.hpp"
#include "file_transfer/protocol.hpp"
#include "fixture.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <random>

namespace ovra {
namespace {

namespace ft = file_transfer;
using nlohmann::json;
using ChannelPtr = std::shared_ptr<FakeDataChannel>;
using namespace std::chrono_literals;

// Each test starts a send on the engine's executor, reads the messages it leaves on the fake
// channels, and answers them from the test thread. A full exchange runs in a fixed order: the
// host's "start", a "resume" with an offset, the binary frames, the host's "end", then a
// "complete" that lets the send return. The id in "start" ties the later messages together and
// stays in the active set until the send finishes or fails. Sent texts and frames pile up on the
// channels for the whole test, so a second transfer must be told apart from the first.
constexpr std::size_t kChunk = ft::kMaxFramePayload;
// Short timings for cases in which a wait is meant to run out; calls without it use the default
// timing, which leaves the test room to answer.
const SendTiming kQuick{1ms, 20, 200ms};

// The seed is fixed, so a given length yields the same bytes on every run and a failure can be
// repeated.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937 gen(7);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(gen());
    return v;
}

struct SentFrame {
    std::uint64_t offset;
    std::vector<std::uint8_t> payload;
};

// Returns the frames in the order they were sent. Texts and binary messages without a readable
// header are skipped, so the control channel can be passed as well.
std::vector<SentFrame> frames_of(const FakeDataChannel& c) {
    std::vector<SentFrame> out;
    for (const auto& s : c.sent()) {
        if (s.text) continue;
        auto h = ft::parse_frame_header(s.bytes);
        if (!h) continue;
        out.push_back({h->offset, {s.bytes.begin() + ft::kFrameHeaderSize, s.bytes.begin() + ft::kFrameHeaderSize + h->length}});
    }
    return out;
}

class FileSendingTest : public test::FileTransferFixture {
protected:
    // The lanes arrive one after the other, so the lane list holds them in this order.
    FileSendingTest() {
        accept_control_channel(app, control, session);
        for (std::size_t n = 0; n < lanes.size(); ++n) {
            // Registration finishes in the background, so each lane must show up in the count
            // before the next is offered; otherwise lanes[k] might not be the k-th entry, and the
            // lane checks below rely on that.
            accept_data_lane(app, lanes[n]);
            EXPECT_TRUE(eventually([&] { return lane_count() == n + 1; }));
        }
        // A send started before the control channel is stored could find none, so the constructor
        // waits for it too.
        EXPECT_TRUE(eventually([&] {
            return run([](EngineState& s) -> Task<bool> { co_return *co_await s.file_control_channel.lock() != nullptr; }(
                app.state()));
        }));
    }
    // The lambda takes the state as a parameter and captures nothing, because a coroutine's
    // parameters live in its frame while captures would die with the temporary lambda.
    std::size_t lane_count() {
        return run([](EngineState& s) -> Task<std::size_t> { co_return (co_await s.file_data_lanes.lock())->size(); }(
            app.state()));
    }

    // The first control text on `c` whose action is `action`.
    json wait_for(const ChannelPtr& c, std::string_view action) {
        // Stays null if nothing matches before the deadline, with the failure already recorded.
        // Earlier texts are never dropped, so a second transfer in the same test would get the
        // first one's message here.
        json found;
        EXPECT_TRUE(eventually([&] {
            for (const auto& text : c->sent_texts()) {
                // With exceptions off, a text that is not JSON gives a discarded value, which
                // is_object() then filters out.
                auto m = json::parse(text, nullptr, false);
                if (m.is_object() && m.value("action", "") == action) {
                    found = m;
                    return true;
                }
            }
            return false;
        })) << "no " << action;
        return found;
    }
    // Plays the viewer: hands the message to the channel as received text and returns once the
    // receive task has finished.
    void reply(const ChannelPtr& c, const json& m) { run(c->receive(m.dump())); }

    // Unlike run(), this returns at once, so the test can answer while the send is suspended. Call
    // get() on the future to collect the result.
    template <class T>
    std::future<T> start(Task<T> task) {
        return asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future);
    }
    // Copies the set while the lock is held, so the comparison happens on a snapshot.
    std::unordered_set<std::string> active() {
        return run([](EngineState& s) -> Task<std::unordered_set<std::string>> { co_return *co_await s.active_sends.lock(); }(app.state()));
    }

    std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& data) {
        const auto p = home / name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before a send opens the path.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return p;
    }

    // These initializers run after the base class is built and before the constructor body, which
    // hands the channels to the app.
    ChannelPtr control = channel("file-transfer-control");
    std::array<ChannelPtr, 3> lanes{channel("file-transfer-data-0"), channel("file-transfer-data-1"),
                                    channel("file-transfer-data-2")};
};

TEST_F(FileSendingTest, DiskSendOverThreeLanesWithProgressEvents) {
    const auto data = random_bytes(3'145'728);
    const auto path = write_file("big file.bin", data);
    struct stat st {};
    ::stat(path.c_str(), &st);
    auto sending = start(send_file_to_client(app, path.string()));

    const auto begin = wait_for(control, "start");
    const std::string id = begin["id"];
    EXPECT_EQ(begin["name"], "big file.bin");
    EXPECT_EQ(begin["size"], data.size());
    // The fingerprint joins name, size and modification time in whole seconds.
    EXPECT_EQ(begin["fingerprint"], "big file.bin-3145728-" + std::to_string(st.st_mtim.tv_sec));
    EXPECT_EQ(begin["protocol"], "offset-v1");
    EXPECT_EQ(active(), std::unordered_set<std::string>{id});
    reply(control, {{"action", "resume"}, {"id", id}, {"offset", 0}});
    EXPECT_EQ(wait_for(control, "end")["id"], id);

    std::vector<std::uint8_t> assembled(data.size());
    std::size_t frames = 0;
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        for (const auto& f : frames_of(*lanes[k])) {
            // The lane follows from the offset: frame 4 starts at 245,696, and 4 mod 3 puts it on
            // lane 1.
            EXPECT_EQ((f.offset / kChunk) % 3, k);
            // Lanes are read one after another, so frames come out of file order and only their
            // offsets put the bytes back in place.
            std::copy(f.payload.begin(), f.payload.end(), assembled.begin() + static_cast<std::ptrdiff_t>(f.offset));
            ++frames;
        }
    }
    // 51 full frames of 61,424 bytes cover 3,132,624 bytes, and a last one carries the remaining
    // 13,104.
    EXPECT_EQ(frames, 52u);
    EXPECT_EQ(assembled, data);
    EXPECT_TRUE(frames_of(*control).empty());

    EXPECT_EQ(sending.wait_for(100ms), std::future_status::timeout);  // waits for complete
    reply(control, {{"action", "complete"}, {"id", id}, {"name", "big file.bin"}, {"path", "Saved"}, {"size", data.size()}});
    EXPECT_TRUE(sending.get().has_value());
    EXPECT_TRUE(active().empty());

    std::vector<std::uint64_t> progress;
    for (const auto& e : app.events()) {
        ASSERT_EQ(e.name, "file-transfer-send-progress");
        const auto p = json::parse(e.payload);
        // The transferred value is copied from the event itself, so this line checks the other
        // fields and the exact form; the list after the loop checks the numbers.
        EXPECT_EQ(e.payload, json({{"id", id}, {"name", "big file.bin"}, {"total", 3145728}, {"transferred", p["transferred"]}}).dump());
        progress.push_back(p["transferred"]);
    }
    // The first event reports the resume offset. The next two come 18 full frames apart (18 x
    // 61,424 = 1,105,632), and the last reports the whole size.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, 1'105'632, 2'211'264, 3'145'728}));
}

TEST_F(FileSendingTest, ResumeOffsetsAndLaneChoice) {
    const auto data = random_bytes(300'000);
    const auto path = write_file("r.bin", data);
    // A closed lane drops out of the choice, so the divisor becomes 2 instead of 3.
    lanes[2]->set_state(DataChannelState::Closed);  // two open lanes
    auto sending = start(send_file_to_client(app, path.string()));
    const std::string id = wait_for(control, "start")["id"];
    reply(control, {{"action", "resume"}, {"id", id}, {"offset", 100'000}});
    wait_for(control, "end");
    const auto on_lane1 = frames_of(*lanes[1]);
    ASSERT_FALSE(on_lane1.empty());
    EXPECT_EQ(on_lane1.front().offset, 100'000u);  // (100,000 / 61,424) mod 2 = 1
    EXPECT_EQ(on_lane1.front().payload, std::vector<std::uint8_t>(data.begin() + 100'000, data.begin() + 100'000 + kChunk));
    // The second frame starts at 161,424; divided by 61,424 that is 2, and 2 mod 2 gives lane 0.
    // Frames count from the resume offset, not from multiples of the frame size.
    EXPECT_EQ(frames_of(*lanes[0]).front().offset, 100'000u + kChunk);
    EXPECT_TRUE(frames_of(*lanes[2]).empty());
    // Progress starts at the bytes the viewer already holds, not at 0.
    EXPECT_EQ(json::parse(app.events().front().payload)["transferred"], 100'000);
    reply(control, {{"action", "complete"}, {"id", id}, {"path", "p"}, {"size", 300'000}});
    EXPECT_TRUE(sending.get());
}

TEST_F(FileSendingTest, ResumePastTheSizeSendsNoFrame) {
    const auto path = write_file("s.bin", random_bytes(10));
    auto sending = start(send_file_to_client(app, path.string()));
    const std::string id = wait_for(control, "start")["id"];
    // An offset beyond the 10-byte file counts as the full size: "end" follows with no frame, and
    // the single progress event says 10 of 10.
    reply(control, {{"action", "resume"}, {"id", id}, {"offset", 1'000'000}});
    wait_for(control, "end");
    for (auto& lane : lanes) EXPECT_TRUE(lane->sent().empty());
    reply(control, {{"action", "complete"}, {"id", id}, {"path", "p"}, {"size", 10}});
    EXPECT_TRUE(sending.get());
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].payload, json({{"id", id}, {"name", "s.bin"}, {"total", 10}, {"transferred", 10}}).dump());
}

TEST_F(FileSendingTest, AFileThatGrowsEndsAtItsAnnouncedSize) {
    const auto data = random_bytes(100'000);
    const auto path = write_file("grow.log", data);
    auto sending = start(send_file_to_client(app, path.string()));
    const std::string id = wait_for(control, "start")["id"];
    // The append comes after "start" has announced 100,000 bytes and before "resume" lets the
    // reading begin, so the file is already 600,000 bytes long when frames are cut.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(500'000, 'g');
    reply(control, {{"action", "resume"}, {"id", id}, {"offset", 0}});
    wait_for(control, "end");
    std::size_t sent = 0;
    for (auto& lane : lanes)
        for (const auto& f : frames_of(*lane)) sent += f.payload.size();
    EXPECT_EQ(sent, data.size());
    reply(control, {{"action", "complete"}, {"id", id}, {"path", "p"}, {"size", data.size()}});
    EXPECT_TRUE(sending.get());
}

TEST_F(FileSendingTest, UnansweredWaits) {
    const auto path = write_file("quiet.bin", random_bytes(1000));
    // No resume: the send starts at 0; no complete: it fails, and the id is no longer active.
    auto result = run(send_file_to_client(app, path.string(), kQuick));
    EXPECT_EQ(result, std::unexpected(std::string("遠端尚未確認檔案保存完成")));
    EXPECT_EQ(frames_of(*lanes[0]).size(), 1u);
    EXPECT_TRUE(active().empty());
}

TEST_F(FileSendingTest, CancelByTheUserWhileWaiting) {
    const auto path = write_file("c.bin", random_bytes(1000));
    auto sending = start(send_file_to_client(app, path.string()));
    const std::string id = wait_for(control, "start")["id"];
    // No "resume" has been sent, so the cancel reaches the send in its first wait.
    run(cancel_active_file_transfer(app.state()));
    EXPECT_EQ(sending.get(), std::unexpected(std::string("file_transfer_cancelled_by_user")));
    // One cancel, from the command; the wait itself writes none.
    const auto texts = control->sent_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), R"({"action":"cancel","id":")" + id + R"("})"), 1);
    EXPECT_TRUE(active().empty());

    // During the wait for complete.
    auto second = start(send_file_to_client(app, path.string()));
    // wait_for() would return the first transfer's "start" again, so this looks for one with a
    // different id.
    const auto second_id = [&] {
        std::string found;
        eventually([&] {
            for (const auto& t : control->sent_texts()) {
                auto m = json::parse(t);
                if (m["action"] == "start" && m["id"] != id) found = m["id"];
            }
            return !found.empty();
        });
        return found;
    }();
    reply(control, {{"action", "resume"}, {"id", second_id}, {"offset", 0}});
    // Once "end" is out, only the viewer's "complete" is outstanding, so the cancel below meets
    // the send in that last wait.
    eventually([&] {
        auto t = control->sent_texts();
        return std::find(t.begin(), t.end(), ft::end_message(second_id)) != t.end();
    });
    run(cancel_active_file_transfer(app.state()));
    EXPECT_EQ(second.get(), std::unexpected(std::string("file_transfer_cancelled_by_user")));
    const auto after = control->sent_texts();
    EXPECT_EQ(std::count(after.begin(), after.end(), ft::cancel_message(second_id)), 1);
}

TEST_F(FileSendingTest, CancelByTheViewerStopsTheFrames) {
    const auto path = write_file("v.bin", random_bytes(1'000'000));
    for (auto& lane : lanes) lane->buffered = 600'000;  // every lane above the high water
    auto sending = start(send_file_to_client(app, path.string()));
    const std::string id = wait_for(control, "start")["id"];
    reply(control, {{"action", "resume"}, {"id", id}, {"offset", 0}});
    // A frame appears although the queue is already over the mark, so the wait for room does not
    // hold back the first write.
    ASSERT_TRUE(eventually([&] { return !lanes[0]->sent().empty(); }));
    reply(control, {{"action", "cancel"}, {"id", id}});
    // Draining must come after the cancel; in the other order the send could go on writing frames
    // before it learns of it.
    for (auto& lane : lanes) lane->buffered = 0;
    EXPECT_EQ(sending.get(), std::unexpected(std::string("file_transfer_cancelled_by_user")));
    std::size_t frames = 0;
    for (auto& lane : lanes) frames += frames_of(*lane).size();
    // The whole file would take 17 frames, so a count this low shows that the cancel stopped the
    // sending.
    EXPECT_LE(frames, 2u);
    EXPECT_TRUE(active().empty());
}

TEST_F(FileSendingTest, FlowControlOfOneLane) {
    const std::vector<std::uint8_t> payload(1000, 'p');
    auto lane = channel("file-transfer-data-x");
    lane->buffered = 600'000;
    auto draining = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(120ms);
        // Falling to 500,000 is enough to release the sender; the queue need not be empty.
        lane->buffered = 500'000;
    });
    EXPECT_TRUE(run(send_on_data_channel(*lane, 0, payload)));
    // Joins the helper before the next step sets the level again.
    draining.get();

    // Nothing drains the queue this time, so the wait runs out and the error reports the level it
    // was stuck at.
    lane->buffered = 600'000;
    EXPECT_EQ(run(send_on_data_channel(*lane, 0, payload, kQuick)),
              std::unexpected(std::string("檔案傳輸通道佇列停滯: 600000 bytes")));
    // The queue is still at 600,000, which keeps the send waiting until the channel closes under
    // it.
    auto closing = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        lane->set_state(DataChannelState::Closed);
    });
    EXPECT_EQ(run(send_on_data_channel(*lane, 0, payload)), std::unexpected(std::string("檔案傳輸通道已關閉")));
    closing.get();
    // Here the channel is closed before the call, so the write itself fails and the error carries
    // the channel's own reason, unlike a close during the wait.
    EXPECT_EQ(run(send_on_data_channel(*lane, 0, payload)),
              std::unexpected(std::string("檔案區塊傳送失敗: channel is not open")));
}

TEST_F(FileSendingTest, FramesGoOnTheTransferChannelWithoutLanes) {
    const std::vector<std::uint8_t> payload(10, 'p');
    // With no open lane, a frame falls back to the channel the transfer itself runs on.
    for (auto& lane : lanes) lane->set_state(DataChannelState::Closed);
    EXPECT_TRUE(run(send_transfer_chunk(app.state(), control, 0, payload)));
    EXPECT_EQ(frames_of(*control).size(), 1u);
    for (auto& lane : lanes) lane->set_state(DataChannelState::Open);
    // A transfer on a channel with this label keeps its frames there even while all three lanes
    // are open.
    auto legacy = channel("file-transfer");
    EXPECT_TRUE(run(send_transfer_chunk(app.state(), legacy, 0, payload)));
    EXPECT_TRUE(run(send_transfer_chunk(app.state(), legacy, kChunk, payload)));
    EXPECT_EQ(frames_of(*legacy).size(), 2u);
    EXPECT_EQ(frames_of(*lanes[0]).size(), 0u);
}

TEST_F(FileSendingTest, RejectionTexts) {
    EXPECT_EQ(run(send_file_to_client(app, home.path().string())), std::unexpected(std::string("指定路徑不是檔案")));
    EXPECT_EQ(run(send_file_to_client(app, (home / "missing").string())),
              std::unexpected(std::string("無法讀取檔案資訊: No such file or directory")));
    const auto path = write_file("x.bin", random_bytes(5));
    // The channel still reports itself open, so the send gets as far as writing "start" and fails
    // there.
    control->fail_sends = true;
    EXPECT_EQ(run(send_file_to_client(app, path.string())),
              std::unexpected(std::string("無法送出檔案開始訊息: channel is not open")));
    // Sends are still set to fail, yet the error is now about the channel not being open: the
    // state is checked before anything is written.
    control->set_state(DataChannelState::Closed);
    EXPECT_EQ(run(send_file_to_client(app, path.string())), std::unexpected(std::string("檔案傳輸通道尚未開啟")));
    EXPECT_EQ(run(send_selected_file_to_client(app, "a", {})), std::unexpected(std::string("檔案傳輸通道尚未開啟")));
    // A send that failed at "start" must not leave its id behind.
    EXPECT_TRUE(active().empty());
}

TEST_F(FileSendingTest, SelectedBytes) {
    const auto data = random_bytes(100);
    auto sending = start(send_selected_file_to_client(app, R"(..\x.txt)", data));
    const auto begin = wait_for(control, "start");
    // The folder part of the given name is removed before it is announced.
    EXPECT_EQ(begin["name"], "x.txt");
    // Bytes in memory have no modification time, so the last part is 0.
    EXPECT_EQ(begin["fingerprint"], "x.txt-100-0");
    reply(control, {{"action", "resume"}, {"id", begin["id"]}, {"offset", 40}});
    wait_for(control, "end");
    const auto f = frames_of(*lanes[0]);
    // Resuming at 40 leaves 60 bytes, which fit in one frame, and 40 / 61,424 = 0 picks lane 0.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].offset, 40u);
    EXPECT_EQ(f[0].payload, std::vector<std::uint8_t>(data.begin() + 40, data.end()));
    reply(control, {{"action", "complete"}, {"id", begin["id"]}, {"path", "p"}, {"size", 100}});
    EXPECT_TRUE(sending.get());
    EXPECT_TRUE(app.events().empty());  // no progress events for bytes from the page

    auto empty = start(send_selected_file_to_client(app, "empty.txt", {}));
    std::string id;
    // The first transfer's "start" is still in the list, so this one is found by its name.
    eventually([&] {
        for (const auto& t : control->sent_texts()) {
            auto m = json::parse(t);
            if (m["action"] == "start" && m["name"] == "empty.txt") id = m["id"];
        }
        return !id.empty();
    });
    reply(control, {{"action", "resume"}, {"id", id}, {"offset", 0}});
    eventually([&] {
        auto t = control->sent_texts();
        return std::find(t.begin(), t.end(), ft::end_message(id)) != t.end();
    });
    // The one frame is left over from the first transfer; an empty file goes from "resume" to
    // "end" without any.
    EXPECT_EQ(frames_of(*lanes[0]).size(), 1u);
    reply(control, {{"action", "complete"}, {"id", id}, {"path", "p"}, {"size", 0}});
    EXPECT_TRUE(empty.get());
}

TEST(TransferFingerprint, Form) {
    EXPECT_EQ(transfer_fingerprint("a.txt", 10, std::nullopt), "a.txt-10-0");
    // A time before the epoch is written as 0, the same as a missing one.
    EXPECT_EQ(transfer_fingerprint("a.txt", 10, -5), "a.txt-10-0");
    // The colon becomes "_", so the name part goes through a cleaning step as well.
    EXPECT_EQ(transfer_fingerprint("ab:c.txt", 1, 1700000000), "ab_c.txt-1-1700000000");
}

}  // namespace
}  // namespace ovra
