// FileReceiver on a real folder: replies, names, resume from partial files without gaps, and the
// refusals (planted links, sizes the disk cannot hold, failed writes).
#include "file_transfer/file_receiver.hpp"
#include "file_transfer/protocol.hpp"
#include "support/child.hpp"
#include "file_transfer/left_partials.hpp"
#include "file_transfer/partial_files.hpp"
#include "support/heap.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>

namespace ovra {
namespace {

namespace fs = std::filesystem;
namespace ft = file_transfer;
using nlohmann::json;

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 1) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

std::string start_text(std::optional<std::string> id, std::string name, std::uint64_t size, std::string fingerprint = "") {
    json m{{"action", "start"}, {"name", name}, {"size", size}, {"protocol", "offset-v1"}};
    if (id) m["id"] = *id;
    if (!fingerprint.empty()) m["fingerprint"] = fingerprint;
    return m.dump();
}

std::string content(const fs::path& p) { return test::read_file(p); }
std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

class FileReceiverTest : public ::testing::Test {
protected:
    test::TempDir base{"ovra-receiver"};
    fs::path folder() const { return base / "ovra-transfers"; }
    FileReceiver r{base.path()};

    std::vector<std::string> control(const std::string& text) {
        r.handle_control(text);
        return r.take_replies();
    }
    std::vector<std::string> frame(std::uint64_t offset, std::span<const std::uint8_t> payload) {
        r.handle_chunk(ft::build_transfer_frame(offset, payload));
        return r.take_replies();
    }
    // Sends data[from, to) in frames of `step` bytes.
    std::vector<std::string> frames(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t to,
                                    std::size_t step = ft::kMaxFramePayload) {
        std::vector<std::string> replies;
        for (std::size_t at = from; at < to; at += step) {
            for (auto& reply : frame(at, std::span(data).subspan(at, std::min(step, to - at)))) replies.push_back(reply);
        }
        return replies;
    }
    void write(const fs::path& p, std::string_view bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

TEST_F(FileReceiverTest, TakenNameGetsTheNextNumberEverywhere) {
    write(folder() / "a.txt", "old");
    write(folder() / "a (1).txt", "older");
    const auto data = pattern(10);
    EXPECT_EQ(control(start_text("t", "a.txt", 10)), std::vector<std::string>{R"({"action":"resume","id":"t","offset":0})"});
    EXPECT_EQ(frame(0, data), std::vector<std::string>{R"({"action":"progress","id":"t","name":"a.txt","received":10,"size":10})"});
    EXPECT_EQ(control(R"({"action":"end","id":"t"})"),
              std::vector<std::string>{
                  R"({"action":"complete","id":"t","name":"a.txt","path":"Downloads/ovra-transfers/a (2).txt","size":10})"});
    EXPECT_EQ(r.take_completed(), (ReceivedFile{"a (2).txt", folder() / "a (2).txt", 10}));
    EXPECT_EQ(content(folder() / "a (2).txt"), as_string(data));
    EXPECT_EQ(content(folder() / "a.txt"), "old");
    EXPECT_FALSE(fs::exists(folder() / ".a.txt-10.part"));
    EXPECT_FALSE(r.has_open_file());
}

TEST_F(FileReceiverTest, ANameTakenWhileReceivingIsNotReplaced) {
    const auto data = pattern(100);
    control(start_text("t", "late.txt", 100));
    write(folder() / "late.txt", "written meanwhile");
    frame(0, data);
    const auto replies = control(R"({"action":"end","id":"t"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(json::parse(replies[0])["path"], "Downloads/ovra-transfers/late (1).txt");
    EXPECT_EQ(content(folder() / "late.txt"), "written meanwhile");
    EXPECT_EQ(content(folder() / "late (1).txt"), as_string(data));
    EXPECT_EQ(r.take_completed()->name, "late (1).txt");
}

TEST_F(FileReceiverTest, ResumesFromThePartialFileAndDropsOneTooLong) {
    const auto data = pattern(5000);
    write(folder() / ".fp-a.part", as_string(std::vector<std::uint8_t>(data.begin(), data.begin() + 1000)));
    EXPECT_EQ(control(start_text(std::nullopt, "a.bin", 5000, "fp-a")),
              std::vector<std::string>{R"({"action":"resume","id":null,"offset":1000})"});
    frames(data, 1000, 5000, 1000);
    EXPECT_EQ(control(R"({"action":"end"})").back(),
              R"({"action":"complete","id":null,"name":"a.bin","path":"Downloads/ovra-transfers/a.bin","size":5000})");
    EXPECT_EQ(content(folder() / "a.bin"), as_string(data));

    write(folder() / ".a.txt-5000.part", std::string(6000, 'z'));  // no fingerprint: "{name}-{size}"
    EXPECT_EQ(control(start_text("u", "a.txt", 5000)).front(), R"({"action":"resume","id":"u","offset":0})");
    EXPECT_FALSE(fs::exists(folder() / ".a.txt-5000.part"));  // made again by the first byte
}

TEST_F(FileReceiverTest, EmptyFileAndFileAlreadyHeldCompleteOnEnd) {
    control(start_text("e", "empty", 0));
    EXPECT_EQ(control(R"({"action":"end","id":"e"})").back(),
              R"({"action":"complete","id":"e","name":"empty","path":"Downloads/ovra-transfers/empty","size":0})");
    EXPECT_EQ(fs::file_size(folder() / "empty"), 0u);

    write(folder() / ".whole.part", "12345");
    EXPECT_EQ(control(start_text("w", "w.txt", 5, "whole")).front(), R"({"action":"resume","id":"w","offset":5})");
    EXPECT_EQ(json::parse(control(R"({"action":"end","id":"w"})").back())["action"], "complete");
    EXPECT_EQ(content(folder() / "w.txt"), "12345");
}

TEST_F(FileReceiverTest, FramesInAnyOrderAndEndFirst) {
    const auto data = pattern(6 * ft::kMaxFramePayload + 100);
    control(start_text("t", "lanes.bin", data.size()));
    const std::size_t c = ft::kMaxFramePayload;
    EXPECT_TRUE(control(R"({"action":"end","id":"t"})").empty());  // end overtakes the frames
    for (std::size_t i : {1, 0, 3, 2, 6, 5}) frame(i * c, std::span(data).subspan(i * c, std::min(c, data.size() - i * c)));
    EXPECT_EQ(r.received(), 4 * c);
    // Frames 5 and 6 wait, each counted with its whole message and its bookkeeping.
    EXPECT_EQ(r.reorder_bytes(), c + 100 + 2 * ft::kFrameHeaderSize + 2 * FileReceiver::kHeldEntryOverhead);
    frame(0, std::span(data).subspan(0, 10));  // a duplicate changes nothing
    EXPECT_EQ(r.received(), 4 * c);
    const auto replies = frame(4 * c, std::span(data).subspan(4 * c, c));
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(json::parse(replies.back())["action"], "complete");
    EXPECT_EQ(content(folder() / "lanes.bin"), as_string(data));
    EXPECT_EQ(r.reorder_bytes(), 0u);
}

TEST_F(FileReceiverTest, APartialFileNeverHoldsAGap) {
    const auto data = pattern(3 * ft::kMaxFramePayload);
    const std::size_t c = ft::kMaxFramePayload;
    control(start_text("t1", "gap.bin", data.size(), "gap-fp"));
    frame(c, std::span(data).subspan(c, c));      // lanes 1 and 2 arrive, lane 0 is lost
    frame(2 * c, std::span(data).subspan(2 * c, c));
    EXPECT_FALSE(fs::exists(folder() / ".gap-fp.part"));
    // The sender comes back with a new attempt: nothing was held without a gap.
    EXPECT_EQ(control(start_text("t2", "gap.bin", data.size(), "gap-fp")).front(), R"({"action":"resume","id":"t2","offset":0})");
    frames(data, 0, data.size());
    control(R"({"action":"end","id":"t2"})");
    EXPECT_EQ(content(folder() / "gap.bin"), as_string(data));
}

TEST_F(FileReceiverTest, OverlappingDataAdvancesTheCount) {
    const auto data = pattern(3000);
    write(folder() / ".ov.part", as_string(std::vector<std::uint8_t>(data.begin(), data.begin() + 1000)));
    control(start_text("t", "ov.bin", 3000, "ov"));
    // A sender that missed the resume starts at 0 with other chunk boundaries.
    frame(0, std::span(data).subspan(0, 1500));
    EXPECT_EQ(r.received(), 1500u);
    frame(2500, std::span(data).subspan(2500, 500));
    frame(1200, std::span(data).subspan(1200, 1400));
    EXPECT_EQ(r.received(), 3000u);
    control(R"({"action":"end","id":"t"})");
    EXPECT_EQ(content(folder() / "ov.bin"), as_string(data));
}

TEST_F(FileReceiverTest, ProgressCadence) {
    const auto data = pattern(4 * 32768);
    control(start_text("p", "p.bin", data.size()));
    EXPECT_TRUE(frame(0, std::span(data).subspan(0, 32768)).empty());
    EXPECT_EQ(frame(32768, std::span(data).subspan(32768, 32768)),
              std::vector<std::string>{R"({"action":"progress","id":"p","name":"p.bin","received":65536,"size":131072})"});
    EXPECT_TRUE(frame(65536, std::span(data).subspan(65536, 32768)).empty());
    EXPECT_EQ(frame(98304, std::span(data).subspan(98304, 32768)).size(), 1u);  // at the size
    EXPECT_EQ(frame(0, std::span(data).subspan(0, 10)).size(), 1u);            // again before end
}

TEST_F(FileReceiverTest, FramesPastTheReorderCapAreDroppedAndComeAgain) {
    FileReceiver small(base.path(), std::make_shared<ReorderBudget>(100'000));
    const auto data = pattern(5 * ft::kMaxFramePayload);
    const std::size_t c = ft::kMaxFramePayload;
    small.handle_control(start_text("t", "cap.bin", data.size()));
    for (std::size_t i = 1; i < 5; ++i) small.handle_chunk(ft::build_transfer_frame(i * c, std::span(data).subspan(i * c, c)));
    // One frame fits under the cap, the others were dropped.
    EXPECT_EQ(small.peak_reorder_bytes(), c + ft::kFrameHeaderSize + FileReceiver::kHeldEntryOverhead);
    small.handle_chunk(ft::build_transfer_frame(0, std::span(data).subspan(0, c)));
    EXPECT_EQ(small.received(), 2 * c);
    for (std::size_t i = 2; i < 5; ++i) small.handle_chunk(ft::build_transfer_frame(i * c, std::span(data).subspan(i * c, c)));
    small.handle_control(R"({"action":"end","id":"t"})");
    EXPECT_EQ(content(folder() / "cap.bin"), as_string(data));
}

TEST_F(FileReceiverTest, RawDataGoesAtTheCount) {
    const std::string a = "OVRA-not-a-frame";  // 16 bytes whose declared length runs past the message
    control(start_text("t", "raw.txt", 20));
    r.handle_chunk(std::vector<std::uint8_t>(a.begin(), a.end()));
    r.handle_chunk(std::vector<std::uint8_t>{'1', '2', '3', '4', '5', '6'});  // cut at the size
    control(R"({"action":"end","id":"t"})");
    EXPECT_EQ(content(folder() / "raw.txt"), a + "1234");
}

TEST_F(FileReceiverTest, CancelAndSupersedingStarts) {
    control(start_text("a", "first.bin", 100, "first"));
    frame(0, pattern(40));
    EXPECT_TRUE(control(R"({"action":"cancel","id":"other"})").empty());
    EXPECT_TRUE(r.has_open_file());
    EXPECT_TRUE(control(R"({"action":"end","id":"other"})").empty());

    // A new attempt at the same file (its sender's next id) continues the partial file.
    EXPECT_EQ(control(start_text("a2", "first.bin", 100, "first")),
              std::vector<std::string>{R"({"action":"resume","id":"a2","offset":40})"});
    // A start of another file replaces the transfer: its partial file goes, its sender hears nothing.
    EXPECT_EQ(control(start_text("b", "second.bin", 100, "second")).size(), 1u);
    EXPECT_FALSE(fs::exists(folder() / ".first.part"));
    EXPECT_EQ(r.id(), "b");
    frame(0, pattern(10));

    EXPECT_TRUE(control(R"({"action":"cancel"})").empty());
    EXPECT_FALSE(fs::exists(folder() / ".second.part"));
    EXPECT_FALSE(r.has_open_file());
    EXPECT_TRUE(frame(0, pattern(10)).empty());  // idle: dropped
}

// A file that cannot be saved is answered at once with a cancel that says why (the sender once
// waited for a complete that never came); what was received stays for the sender's next attempt.
TEST_F(FileReceiverTest, AFailedSaveAnswersAtOnceAndKeepsTheData) {
    control(start_text("t", "r.txt", 3, "rk"));
    frame(0, std::vector<std::uint8_t>{'a', 'b', 'c'});
    ASSERT_TRUE(fs::remove(folder() / ".rk.part"));  // the partial file vanished under us
    EXPECT_EQ(control(R"({"action":"end","id":"t"})"),
              std::vector<std::string>{R"({"action":"cancel","id":"t","reason":"the partial file was moved or replaced"})"});
    EXPECT_FALSE(r.has_open_file());
    EXPECT_FALSE(fs::exists(folder() / "r.txt"));

    write(folder() / ".rk.part", "abc");  // as a save that failed leaves it
    EXPECT_EQ(control(start_text("t2", "r.txt", 3, "rk")).front(), R"({"action":"resume","id":"t2","offset":3})");
    EXPECT_EQ(json::parse(control(R"({"action":"end","id":"t2"})").back())["path"], "Downloads/ovra-transfers/r.txt");
    EXPECT_EQ(content(folder() / "r.txt"), "abc");
}

TEST_F(FileReceiverTest, HostileStartsAreCancelled) {
    fs::create_directories(folder());
    write(base / "victim", "keep");
    fs::create_symlink(base / "victim", folder() / ".planted.part");
    const std::string not_regular = R"(","reason":"cannot open the partial file: not a regular file"})";
    EXPECT_EQ(control(start_text("s", "x.bin", 4, "planted")),
              std::vector<std::string>{R"({"action":"cancel","id":"s)" + not_regular});
    EXPECT_EQ(content(base / "victim"), "keep");
    EXPECT_TRUE(fs::is_symlink(folder() / ".planted.part"));

    ASSERT_EQ(::mkfifo((folder() / ".fifo.part").c_str(), 0600), 0);
    EXPECT_EQ(control(start_text("f", "x.bin", 4, "fifo")), std::vector<std::string>{R"({"action":"cancel","id":"f)" + not_regular});

    const auto huge = control(start_text("h", "huge.bin", 18446744073709551615ULL));
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_TRUE(huge[0].starts_with(R"({"action":"cancel","id":"h","reason":"not enough free space: 18446744073709551615 bytes needed, )"))
        << huge[0];
    EXPECT_EQ(huge[0].find(base.path().string()), std::string::npos) << "no host path goes to the viewer";
    EXPECT_FALSE(fs::exists(folder() / ".huge.bin-18446744073709551615.part"));
    EXPECT_FALSE(r.has_open_file());

    // Traversal names land inside the folder.
    for (const char* name : {R"(..\..\evil.txt)", "../../evil2.txt", "/etc/evil3", R"(C:\Windows\evil4)"}) {
        control(start_text("n", name, 1));
        frame(0, std::vector<std::uint8_t>{'!'});
        control(R"({"action":"end","id":"n"})");
    }
    for (const char* name : {"evil.txt", "evil2.txt", "evil3", "evil4"}) EXPECT_EQ(content(folder() / name), "!");
    EXPECT_FALSE(fs::exists(base / "evil.txt"));
}

TEST_F(FileReceiverTest, LongNamesAndKeys) {
    const std::string long_name = std::string(300, 'n') + ".txt";
    const std::string long_key = std::string(300, 'k');
    control(start_text("l", long_name, 3, long_key));
    frame(0, std::vector<std::uint8_t>{'a', 'b'});
    // The partial file is named by a hash of the key, and a new attempt finds it again.
    const auto part = r.part_path();
    ASSERT_TRUE(part);
    EXPECT_LE(part->filename().string().size(), 255u);
    EXPECT_EQ(control(start_text("l2", long_name, 3, long_key)).front(), R"({"action":"resume","id":"l2","offset":2})");
    frame(2, std::vector<std::uint8_t>{'c'});
    const auto done = json::parse(control(R"({"action":"end","id":"l2"})").back());
    EXPECT_EQ(done["name"], long_name);  // the reply names the start's cleaned name
    const auto saved = r.take_completed();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, std::string(245, 'n') + ".txt");
    EXPECT_EQ(content(saved->path), "abc");
}

// A viewer's file named like the partial file of "report.txt" (4 bytes, no fingerprint) is saved
// under another name, and the real transfer of "report.txt" starts from nothing.
TEST_F(FileReceiverTest, AReceivedFileIsNeverTakenForPartialData) {
    control(start_text("p", ".report.txt-4.part", 4));
    frame(0, std::vector<std::uint8_t>{'E', 'V', 'I', 'L'});
    EXPECT_EQ(json::parse(control(R"({"action":"end","id":"p"})").back())["path"],
              "Downloads/ovra-transfers/_report.txt-4.part");
    EXPECT_FALSE(fs::exists(folder() / ".report.txt-4.part"));

    EXPECT_EQ(control(start_text("r", "report.txt", 4)).front(), R"({"action":"resume","id":"r","offset":0})");
    frame(0, std::vector<std::uint8_t>{'D', 'A', 'T', 'A'});
    control(R"({"action":"end","id":"r"})");
    EXPECT_EQ(content(folder() / "report.txt"), "DATA");
    EXPECT_EQ(content(folder() / "_report.txt-4.part"), "EVIL");
}

// Starts alone leave nothing on disk; a partial file exists only while it holds bytes, and a start
// of another file removes the one it replaces.
TEST_F(FileReceiverTest, StartsLeaveNoEmptyPartialFiles) {
    for (int i = 0; i < 2000; ++i) control(start_text("s" + std::to_string(i), "f" + std::to_string(i) + ".bin", 100));
    EXPECT_TRUE(fs::is_empty(folder()));

    write(folder() / ".old.bin-100.part", "");  // left empty by an older version
    EXPECT_EQ(control(start_text("o", "old.bin", 100)).front(), R"({"action":"resume","id":"o","offset":0})");
    EXPECT_FALSE(fs::exists(folder() / ".old.bin-100.part"));

    for (int i = 0; i < 50; ++i) {
        control(start_text("b" + std::to_string(i), "b" + std::to_string(i) + ".bin", 100));
        frame(0, pattern(1));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".b49.bin-100.part"});

    // An empty file completes without any partial data.
    control(start_text("z", "zero.txt", 0));
    EXPECT_EQ(json::parse(control(R"({"action":"end","id":"z"})").back())["action"], "complete");
    EXPECT_EQ(fs::file_size(folder() / "zero.txt"), 0u);
}

// Partial files untouched for a week go, whoever left them; younger ones, other files and anything
// that is not a regular file stay. The receiver sweeps a folder at its first start.
TEST_F(FileReceiverTest, StalePartialFilesAreSwept) {
    using namespace std::chrono_literals;
    const auto age = [&](const std::string& name, std::chrono::hours hours) {
        const auto when = std::chrono::system_clock::now() - hours;
        const timespec t{std::chrono::system_clock::to_time_t(when), 0};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    const std::tuple<std::string, std::chrono::hours, bool> files[] = {
        {".abandoned.part", 8 * 24h, false},
        {".SHOUTED.PART", 8 * 24h, false},  // the same name to a case-folding folder
        {".ovra-save-0f1e.part", 30 * 24h, false},  // a desktop save that never finished
        {".weekend.part", 6 * 24h, true},
        {".overnight.part", 12h, true},
        {"old photo.jpg", 400 * 24h, true},
        {"_former.part", 400 * 24h, true},
    };
    for (const auto& [name, hours, stays] : files) {
        write(folder() / name, "bytes");
        age(name, hours);
    }
    fs::create_directory(folder() / ".folder.part");
    age(".folder.part", 400 * 24h);
    fs::create_symlink(base / "elsewhere", folder() / ".link.part");
    age(".link.part", 400 * 24h);

    control(start_text("t", "new.bin", 10));
    for (const auto& [name, hours, stays] : files) EXPECT_EQ(fs::exists(folder() / name), stays) << name;
    EXPECT_TRUE(fs::is_directory(folder() / ".folder.part"));
    EXPECT_TRUE(fs::is_symlink(folder() / ".link.part"));
    EXPECT_EQ(ft::sweep_stale_partials(folder()), 0u);
}

// What the reorder buffer counts is what it keeps in memory: each held frame keeps its declared
// bytes only, and is charged them with its bookkeeping. (Frames declaring 1 byte in a 64 KiB body
// once held the whole body while counting 1 byte.)
TEST_F(FileReceiverTest, HeldFramesCostWhatTheyCount) {
    struct Case {
        std::size_t declared, carried, frames;
    };
    const Case cases[] = {{1, 65'536, 2'000}, {1, 1, 20'000}, {60'000, 60'000, 200}};
    for (const auto& [declared, carried, count] : cases) {
        auto budget = std::make_shared<ReorderBudget>(1ull << 30);
        FileReceiver held(base.path(), budget);
        held.handle_control(start_text("h", "held.bin", 2 + count * declared));
        const auto before = test::heap_in_use();
        const std::vector<std::uint8_t> body(carried, 0x5a);
        std::vector<std::vector<std::uint8_t>> messages;
        for (std::size_t i = 0; i < count; ++i) {
            auto m = ft::build_transfer_frame(1 + i * declared, body);
            m[12] = std::uint8_t(declared >> 24), m[13] = std::uint8_t(declared >> 16);
            m[14] = std::uint8_t(declared >> 8), m[15] = std::uint8_t(declared);
            messages.push_back(std::move(m));
        }
        for (auto& m : messages) held.handle_chunk(std::move(m));
        messages.clear();
        messages.shrink_to_fit();
        const auto grown = test::heap_in_use() - before;  // what the receiver kept of them
        EXPECT_EQ(held.received(), 0u);
        EXPECT_EQ(budget->used(), held.reorder_bytes());
        EXPECT_LE(held.reorder_bytes(), count * (declared + ft::kFrameHeaderSize + 64 + FileReceiver::kHeldEntryOverhead))
            << declared << " in " << carried;
        EXPECT_LE(grown, static_cast<long long>(held.reorder_bytes()) + 256 * 1024) << declared << " in " << carried;
    }
}

// The receivers of one session share one budget: together they hold no more than its cap.
TEST_F(FileReceiverTest, ReceiversOfASessionShareOneBudget) {
    const std::size_t c = ft::kMaxFramePayload;
    auto budget = std::make_shared<ReorderBudget>(20 * (c + 200));
    const auto data = pattern(c);
    std::vector<std::unique_ptr<FileReceiver>> receivers;
    for (int n = 0; n < 4; ++n) {
        receivers.push_back(std::make_unique<FileReceiver>(base.path(), budget));
        receivers.back()->handle_control(start_text("s", "share" + std::to_string(n) + ".bin", 100 * c));
        for (std::size_t i = 1; i < 100; ++i) receivers.back()->handle_chunk(ft::build_transfer_frame(i * c, data));
    }
    std::size_t held = 0;
    for (auto& r : receivers) held += r->reorder_bytes();
    EXPECT_EQ(held, budget->used());
    EXPECT_LE(held, budget->cap());
    EXPECT_GE(held, budget->cap() - (c + 200));
    EXPECT_EQ(receivers.back()->reorder_bytes(), 0u) << "the first ones took the whole budget";
    const auto first_share = receivers.front()->reorder_bytes();
    receivers.erase(receivers.begin());  // a receiver that goes gives its share back
    EXPECT_EQ(budget->used(), held - first_share);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> partial_files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (ft::has_partial_file_shape(e.path().filename().string())) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two receivers of one session (the legacy and the control channel) on the same file: a partial
// file is only ever written by one of them, and complete is sent only for a file holding exactly
// the bytes its sender sent. (Both once wrote into one file, the second truncating it: the control
// sender's complete named a file holding the legacy sender's bytes.)
TEST_F(FileReceiverTest, TwoReceiversNeverShareAPartialFile) {
    FileReceiver legacy(base.path());
    const auto legacy_frame = [&](std::uint64_t at, std::string_view payload) {
        legacy.handle_chunk(ft::build_transfer_frame(at, bytes_of(payload)));
        return legacy.take_replies();
    };
    // Both start before either writes: the first to write has the file, the other is told why.
    legacy.handle_control(start_text("L", "a.txt", 10, "key"));
    control(start_text("C", "a.txt", 10, "key"));
    legacy.take_replies();
    frame(0, bytes_of("0123456789"));
    EXPECT_EQ(legacy_frame(0, "ABCDEFGHIJ"),
              std::vector<std::string>{R"({"action":"cancel","id":"L","reason":"the partial file is in use by another transfer"})"});
    EXPECT_EQ(json::parse(control(R"({"action":"end","id":"C"})").back())["action"], "complete");
    EXPECT_EQ(content(folder() / "a.txt"), "0123456789");

    // A start takes over a partial file another receiver has open; that one writes no more, and
    // its sender hears so with its next message.
    legacy.handle_control(start_text("L2", "b.txt", 6, "key2"));
    legacy_frame(0, "abc");
    EXPECT_EQ(control(start_text("C2", "b.txt", 6, "key2")), std::vector<std::string>{R"({"action":"resume","id":"C2","offset":3})"});
    EXPECT_EQ(legacy_frame(3, "XYZ"),
              std::vector<std::string>{R"({"action":"cancel","id":"L2","reason":"another transfer of the same file took it over"})"});
    frame(3, bytes_of("def"));
    EXPECT_EQ(json::parse(control(R"({"action":"end","id":"C2"})").back())["action"], "complete");
    EXPECT_TRUE(legacy_frame(0, "!!!!!!!!").empty());
    EXPECT_EQ(content(folder() / "b.txt"), "abcdef");
    EXPECT_EQ(partial_files_in(folder()), std::vector<std::string>{});
}

// Receivers that each start a file, write a byte and go (a viewer churning channels) leave at most
// the session's bound of partial files, the last one always among them: the viewer's next attempt
// resumes it. (200 such receivers once left 200 files for the weekly sweep.)
TEST_F(FileReceiverTest, ChurnedReceiversLeaveABoundedNumberOfPartialFiles) {
    auto left = std::make_shared<ft::LeftPartials>();
    for (int n = 0; n < 200; ++n) {
        FileReceiver churned(base.path(), nullptr, left);
        churned.handle_control(start_text("c", "churn" + std::to_string(n) + ".bin", 2));
        churned.handle_chunk(ft::build_transfer_frame(0, pattern(1)));
    }
    const auto parts = partial_files_in(folder());
    EXPECT_EQ(parts.size(), ft::kMaxLeftPartialFiles);
    EXPECT_NE(std::find(parts.begin(), parts.end(), ".churn199.bin-2.part"), parts.end());
    EXPECT_EQ(control(start_text("again", "churn199.bin", 2)).front(), R"({"action":"resume","id":"again","offset":1})");
}

// Past the newest, the files left hold at most the byte bound, the least recently written going
// first; a file a receiver holds again is neither removed nor counted.
TEST_F(FileReceiverTest, LeftPartialFilesAreBoundedInBytesAndSpareWhatIsHeld) {
    auto left = std::make_shared<ft::LeftPartials>(16, 100);
    const auto leave = [&](const std::string& name) {
        FileReceiver gone(base.path(), nullptr, left);
        gone.handle_control(start_text("g", name, 61, name));
        gone.handle_chunk(ft::build_transfer_frame(0, pattern(60)));
    };
    for (const char* name : {"a", "b", "c"}) leave(name);
    EXPECT_EQ(partial_files_in(folder()), (std::vector<std::string>{".b.part", ".c.part"}));

    FileReceiver holder(base.path(), nullptr, left);
    holder.handle_control(start_text("h", "b", 61, "b"));  // resumes b and holds it
    for (const char* name : {"d", "e"}) leave(name);
    EXPECT_EQ(partial_files_in(folder()), (std::vector<std::string>{".b.part", ".d.part", ".e.part"}));
}

TEST(FileReceiverDownloads, MissingDownloadsFolderCancels) {
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    ::unsetenv("HOME");
    FileReceiver r(std::nullopt);
    r.handle_control(start_text("t", "a.txt", 1));
    if (home) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(r.take_replies(),
              std::vector<std::string>{R"({"action":"cancel","id":"t","reason":"the download folder is unavailable"})"});
}

// A full disk in the middle of a transfer (a file-size limit in a child process): the sender gets a
// cancel that says why, no file appears under the final name, and the partial file keeps what was
// written.
TEST(FileReceiverFullDisk, AFailedWriteCancels) {
    test::TempDir base("ovra-full");
    const auto data = pattern(300'000);
    auto child = test::in_child([&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100'000, 100'000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FileReceiver r(base.path());
        r.handle_control(start_text("t", "full.bin", data.size(), "full"));
        for (std::size_t at = 0; at < data.size(); at += 50'000)
            r.handle_chunk(ft::build_transfer_frame(at, std::span(data).subspan(at, 50'000)));
        r.handle_control(R"({"action":"end","id":"t"})");
        std::string out;
        for (auto& reply : r.take_replies()) out += reply + "\n";
        return out;
    });
    ASSERT_TRUE(child.finished);
    EXPECT_TRUE(child.output.ends_with(R"({"action":"cancel","id":"t","reason":"cannot write the file: File too large"})"
                                       "\n"))
        << child.output;
    EXPECT_FALSE(fs::exists(base / "ovra-transfers/full.bin"));
    EXPECT_EQ(fs::file_size(base / "ovra-transfers/.full.part"), 100'000u);
    EXPECT_EQ(test::read_file(base / "ovra-transfers/.full.part"),
              std::string(data.begin(), data.begin() + 100'000));
}

}  // namespace
}  // namespace ovra
