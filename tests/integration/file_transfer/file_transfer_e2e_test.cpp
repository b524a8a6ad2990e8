// File transfer end to end over real WebRTC data channels: the host's file channels (reached through
// the session's dispatch) against a viewer that speaks the page's side of the protocol, both on the
// host's WebRTC layer, inside this process's own network namespace.
#include "file_transfer/file_channels.hpp"
#include "file_transfer/file_sending.hpp"
#include "file_transfer/protocol.hpp"
#include "namespaces.hpp"
#include "support/components.hpp"
#include "support/fake_app.hpp"
#include "support/file_session_pair.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_viewer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <sys/mount.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace ovra {
namespace {

namespace fs = std::filesystem;
namespace ft = file_transfer;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

using test::ScopedEnv;

// The content depends only on the seed, so a failing test sees the same bytes again. It is written
// in blocks of 1 MiB, the last one cut to what is left: 4096 bytes still fill a whole block but
// write only its start.
void make_random_file(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> block(kMiB / 8);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block) w = gen();
        const auto n = std::min<std::uint64_t>(left, kMiB);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// SHA-256 of the first `limit` bytes of a file (all of it by default), in hex.
std::string sha256_of(const fs::path& p, std::uint64_t limit = UINT64_MAX) {
    std::ifstream in(p, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(kMiB);
    // A short read at the end of the file sets the stream's fail state, but gcount still reports
    // the bytes that arrived, so they are hashed before the loop ends. When the size is an exact
    // multiple of the buffer, the extra read gives 0 and breaks out.
    while (limit > 0 && in) {
        in.read(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), limit)));
        const auto n = static_cast<std::uint64_t>(in.gcount());
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buf.data(), n);
        limit -= n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // High half first, so the byte 0xA7 becomes "a7" and the 32-byte digest becomes 64 characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Polls every 10 ms and tests the condition before the deadline, so it is checked at least once.
// It blocks the calling thread, so the condition has to come true through work on other threads,
// such as the host's or the viewer's runtime.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Holds both ends of a transfer in one process: the host with its own runtime, and a viewer on a
// second one. The test thread belongs to neither, so it can block on futures while both sides keep
// working. The host lives for the whole test, while connect and disconnect replace the connection
// and the viewer.
class FileTransferE2e : public ::testing::Test {
protected:
    // Only the two helper folders are made here. The transfer folder is left to the host, so tests
    // that put something in it beforehand create it themselves.
    void SetUp() override {
        OVRA_REQUIRE(test::namespaces_unavailable().empty(), test::namespaces_unavailable());
        fs::create_directories(source());
        fs::create_directories(viewer_folder());
    }
    // Closes the connections while the runtimes and the temporary folder still exist, also when a
    // failed assertion ended the test early.
    void TearDown() override { disconnect(); }

    // Each call builds a new connection and a new viewer, so after a reconnect nothing the old
    // viewer remembered can help; a resume has to come from what the host kept.
    void connect(test::TransferViewer::Options options = {}) {
        pair = test::FileSessionPair::connect(host, viewer_rt);
        ASSERT_TRUE(pair->failure.empty()) << pair->failure;
        viewer = std::make_unique<test::TransferViewer>(pair->control, pair->lanes, viewer_folder(), options);
    }
    // The viewer goes away as a dropped call would: both connections close.
    void disconnect() {
        // The connections are closed while the viewer object still exists, and only then are both
        // released. The null check allows a second call, as when a test disconnects and TearDown
        // follows.
        if (pair) pair->close();
        pair.reset();
        viewer.reset();
    }

    // Blocks until the task has finished on the viewer's runtime and rethrows what it threw. Call
    // it from the test thread, not from a task on that runtime, whose thread it would hold.
    template <class T>
    T run_viewer(Task<T> task) {
        return asio::co_spawn(viewer_rt.executor(), std::move(task), asio::use_future).get();
    }
    // Returns at once, unlike run_viewer, so a test can cancel or inspect a transfer while it is
    // under way.
    template <class T>
    std::future<T> start_on_host(Task<T> task) {
        return asio::co_spawn(host.runtime().executor(), std::move(task), asio::use_future);
    }
    // Tests fill the plan by position: the name offered, the transfer id, then optional byte
    // offsets at which to stop, lose a frame or cancel. The id names the partial file on the host,
    // so sending again with the same id is what makes a resume possible.
    test::TransferViewer::SendResult send(const fs::path& file, test::TransferViewer::SendPlan plan) {
        return run_viewer(viewer->send_file(file, std::move(plan)));
    }

    fs::path transfers() const { return home / "Downloads/ovra-transfers"; }
    fs::path source() const { return home / "source"; }
    fs::path viewer_folder() const { return home / "viewer"; }
    // Returns copies in the order the host's list holds them, which the progress test needs for
    // its first and last values.
    std::vector<test::EmittedEvent> events_named(std::string_view name) {
        std::vector<test::EmittedEvent> out;
        for (auto& e : host.events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // A missing file counts as 0 instead of throwing, so a poll can begin before the host has
    // created the file.
    std::uint64_t file_size_or_zero(const fs::path& p) {
        std::error_code ec;
        const auto n = fs::file_size(p, ec);
        return ec ? 0 : n;
    }

    // The order of these members matters: the folder comes before the variable that points HOME at
    // it, and the environment is set before the host is built. Destruction runs the other way, so
    // the folder goes last.
    test::TempDir home{"ovra-ft-e2e"};
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv local_env{"OVRA_ICE_LOCAL_ADDRESSES", "127.0.0.1"};
    ScopedEnv stun_env{"OVRA_STUN_URLS", ""};
    ScopedEnv turn_env{"OVRA_TURN_URL", ""};
    test::FakeApp host;
    Runtime viewer_rt{4, 4};
    // Declared after both runtimes, so these are destroyed before the executors they work on.
    std::unique_ptr<test::FileSessionPair> pair;
    std::unique_ptr<test::TransferViewer> viewer;
};

TEST_F(FileTransferE2e, TwoHundredMiBOverThreeLanesArriveIntact) {
    const auto file = source() / "big.bin";
    make_random_file(file, 200 * kMiB, 1);
    connect();
    const auto result = send(file, {"big.bin", "big.bin-209715200-1"});
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(result.complete["path"], "Downloads/ovra-transfers/big.bin");
    EXPECT_EQ(sha256_of(transfers() / "big.bin"), sha256_of(file));
    // The partial file is named after the id, with a leading dot and a .part ending, and must be
    // gone once the file has its final name.
    EXPECT_FALSE(fs::exists(transfers() / ".big.bin-209715200-1.part"));
    // The viewer can have its answer before the host's event is visible here, so the event is
    // polled for.
    ASSERT_TRUE(eventually([&] { return !events_named(kFileReceivedEvent).empty(); }));
    // Compares serialized text, which works because the JSON library sorts object keys. The event
    // carries the absolute path, while the answer to the viewer above had one relative to the home
    // folder.
    EXPECT_EQ(events_named(kFileReceivedEvent)[0].payload,
              json({{"name", "big.bin"}, {"path", (transfers() / "big.bin").string()}, {"size", 200 * kMiB}}).dump());
}

TEST_F(FileTransferE2e, ADropAtFortyPercentResumesFromTheKeptPart) {
    const auto file = source() / "resume.bin";
    const std::uint64_t size = 200 * kMiB;
    make_random_file(file, size, 2);
    const auto part = transfers() / ".resume-fp.part";
    connect();
    // Two fifths of 200 MiB is 80 MiB, the point at which the viewer stops sending.
    const auto first = send(file, {"resume.bin", "resume-fp", size * 2 / 5});
    EXPECT_EQ(first.failure, "stopped");
    disconnect();
    // What the host kept holds no gap: every byte of it is the file's.
    std::uint64_t kept = 0;
    // The host may still be writing data that arrived before the drop. Two equal sizes 200 ms
    // apart are taken as the sign that it has finished, and the later one is kept.
    ASSERT_TRUE(eventually([&] {
        const auto now = file_size_or_zero(part);
        std::this_thread::sleep_for(200ms);
        kept = file_size_or_zero(part);
        return now == kept;
    }));
    // Without this check an empty partial file would pass the hash comparison below, since both
    // sides would hash no bytes.
    ASSERT_GT(kept, 0u);
    EXPECT_LE(kept, size * 2 / 5);
    EXPECT_EQ(sha256_of(part), sha256_of(file, kept));

    connect();
    const auto second = send(file, {"resume.bin", "resume-fp"});
    ASSERT_TRUE(second.ok) << second.failure;
    // The host must offer exactly the size of its partial file: a smaller offset would send data
    // twice, a larger one would leave a hole.
    EXPECT_EQ(second.resume_offset, kept);
    EXPECT_EQ(sha256_of(transfers() / "resume.bin"), sha256_of(file));
}

TEST_F(FileTransferE2e, ALostFrameNeverLeavesAGap) {
    const auto file = source() / "lost.bin";
    make_random_file(file, 20 * kMiB, 3);
    test::TransferViewer::Options quick;
    // The lost frame stalls the transfer on purpose, so a short wait keeps the test from sitting
    // out a longer one.
    quick.progress_wait = 2s;
    connect(quick);
    // The offset at which the 51st full frame starts; the 50 before it arrive normally.
    const std::uint64_t lost = 50 * ft::kMaxFramePayload;
    const auto first = send(file, {"lost.bin", "lost-fp", std::nullopt, lost});
    EXPECT_EQ(first.failure, "progress timeout");
    EXPECT_EQ(file_size_or_zero(transfers() / ".lost-fp.part"), lost);  // nothing past the hole
    // Sent again over the same connection: the failed attempt must not leave the host unable to
    // accept the same id, and the resume starts at the hole.
    const auto second = send(file, {"lost.bin", "lost-fp"});
    ASSERT_TRUE(second.ok) << second.failure;
    EXPECT_EQ(second.resume_offset, lost);
    EXPECT_EQ(sha256_of(transfers() / "lost.bin"), sha256_of(file));
}

TEST_F(FileTransferE2e, AnExistingNameGetsTheNextNumber) {
    fs::create_directories(transfers());
    std::ofstream(transfers() / "a.txt") << "old";
    const auto file = source() / "a.txt";
    make_random_file(file, kMiB, 4);
    connect();
    const auto result = send(file, {"a.txt", "a.txt-1048576-7"});
    ASSERT_TRUE(result.ok) << result.failure;
    // The answer keeps the name the viewer asked for; the path, and the event below, tell where
    // the file really went.
    EXPECT_EQ(result.complete["name"], "a.txt");
    EXPECT_EQ(result.complete["path"], "Downloads/ovra-transfers/a (1).txt");
    EXPECT_EQ(test::read_file(transfers() / "a.txt"), "old");
    EXPECT_EQ(sha256_of(transfers() / "a (1).txt"), sha256_of(file));
    ASSERT_TRUE(eventually([&] { return !events_named(kFileReceivedEvent).empty(); }));
    EXPECT_EQ(json::parse(events_named(kFileReceivedEvent)[0].payload)["name"], "a (1).txt");
}

TEST_F(FileTransferE2e, TheHostSendsTwoHundredMiBWithProgressEvents) {
    const auto file = source() / "to viewer.bin";
    make_random_file(file, 200 * kMiB, 5);
    connect();
    auto sending = start_on_host(send_file_to_client(host, file.string()));
    // Waiting with a limit first turns a hung transfer into a failure; get alone would block
    // forever.
    ASSERT_EQ(sending.wait_for(300s), std::future_status::ready);
    const auto sent = sending.get();
    ASSERT_TRUE(sent) << sent.error();
    const auto received = viewer->finished_receives();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "to viewer.bin");
    EXPECT_EQ(sha256_of(received[0].path), sha256_of(file));

    std::uint64_t last = 0;
    const auto progress = events_named(kSendProgressEvent);
    // 209,715,200 bytes make 3,414 full frames and one of 13,664 bytes, 3,415 in all. Every 18th
    // reports, which gives 189 events, and the start and the end bring it to 191.
    ASSERT_GE(progress.size(), 191u);  // the start, one per 18 frames of 61,424 bytes, the end
    for (const auto& e : progress) {
        const auto p = json::parse(e.payload);
        EXPECT_EQ(p["total"], 200 * kMiB);
        // Equal values are allowed, since the end may repeat the last count; going backwards is
        // not.
        EXPECT_GE(p["transferred"].get<std::uint64_t>(), last);
        last = p["transferred"];
    }
    EXPECT_EQ(json::parse(progress.front().payload)["transferred"], 0);
    EXPECT_EQ(last, 200 * kMiB);
}

TEST_F(FileTransferE2e, ACancelFromEitherSideStopsTheOther) {
    const auto file = source() / "c.bin";
    make_random_file(file, 64 * kMiB, 6);
    connect();
    // Counts the sends the host still has registered. It runs on the host's executor and takes the
    // lock, so it can't read the table while a send is changing it.
    auto active_sends = [&] {
        return asio::co_spawn(host.runtime().executor(),
                              [](EngineState& s) -> Task<std::size_t> { co_return (co_await s.active_sends.lock())->size(); }(
                                  host.state()),
                              asio::use_future)
            .get();
    };

    // The viewer cancels what the host sends.
    auto first = start_on_host(send_file_to_client(host, file.string()));
    // Over 4 MiB of 64 have arrived by then, so the cancel hits a transfer that is really running
    // and not its start or its end.
    ASSERT_TRUE(eventually([&] { auto r = viewer->current_receive(); return r && r->received > 4 * kMiB; }));
    viewer->cancel_receive();
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    // The caller on the host gets the same error whichever side cancelled.
    EXPECT_EQ(first.get(), std::unexpected(std::string(kCancelledByUser)));
    // The entry has to be gone by the time the send returns, not some time later, so this is
    // checked without polling.
    EXPECT_EQ(active_sends(), 0u);

    // The host cancels its own send: the viewer drops the receive.
    auto second = start_on_host(send_file_to_client(host, file.string()));
    ASSERT_TRUE(eventually([&] { auto r = viewer->current_receive(); return r && r->received > 4 * kMiB; }));
    asio::co_spawn(host.runtime().executor(), cancel_active_file_transfer(host.state()), asio::use_future).get();
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(second.get(), std::unexpected(std::string(kCancelledByUser)));
    // The viewer learns of the cancel through a message, which may arrive after the host's send
    // has returned.
    EXPECT_TRUE(eventually([&] { return !viewer->current_receive(); }));
    EXPECT_TRUE(viewer->finished_receives().empty());

    // The viewer cancels what it sends: the host forgets the transfer and its partial file.
    const auto third = send(file, {"c.bin", "c-fp", std::nullopt, std::nullopt, 8 * kMiB});
    EXPECT_EQ(third.failure, "cancelled");
    // A cancel deletes the partial file, whereas a dropped connection keeps it for a resume.
    EXPECT_TRUE(eventually([&] { return !fs::exists(transfers() / ".c-fp.part"); }));
    EXPECT_FALSE(fs::exists(transfers() / "c.bin"));
}

TEST_F(FileTransferE2e, AFullDiskEndsWithCancelAndNoHalfNamedFile) {
    fs::create_directories(home / "Downloads");
    // A small file system of its own over Downloads gives a disk that can be filled without
    // touching the real one. Mounting needs the rights the test has inside its namespace.
    ASSERT_EQ(::mount("tmpfs", (home / "Downloads").c_str(), "tmpfs", 0, "size=32m"), 0) << std::strerror(errno);
    // Runs when the test body ends, before TearDown disconnects, so the host may still have files
    // open there. MNT_DETACH lets the unmount go through even then, and the temporary folder can
    // be removed afterwards.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{home / "Downloads"};
    const auto too_big = source() / "too big.bin";
    const auto fits = source() / "fits.bin";
    // With 32 MiB of space, 48 can never fit, while 24 fits until the filler takes its share.
    make_random_file(too_big, 48 * kMiB, 7);
    make_random_file(fits, 24 * kMiB, 8);
    connect();

    // Larger than the free space: cancelled at its start.
    const auto refused = send(too_big, {"too big.bin", "too-big"});
    EXPECT_EQ(refused.failure, "cancelled by the receiver");

    // The disk fills up while the file arrives: the receiver cancels, nothing appears under the
    // file's name, and the kept part resumes once there is room again.
    std::thread filler([&] {
        // Waits until 4 MiB have been written, so the start was accepted and the space runs out
        // midway. The filler's 20 MiB and the file's 24 together exceed 32. It needs its own
        // thread because send blocks this one.
        eventually([&] { return file_size_or_zero(transfers() / ".fits.part") >= 4 * kMiB; });
        std::ofstream out(home / "Downloads/filler", std::ios::binary);
        const std::string block(kMiB, 'f');
        for (int i = 0; i < 20 && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    });
    const auto full = send(fits, {"fits.bin", "fits"});
    // Joined before anything is checked, so the filler no longer changes the disk, and before the
    // filler file is removed.
    filler.join();
    EXPECT_EQ(full.failure, "cancelled by the receiver");
    EXPECT_FALSE(fs::exists(transfers() / "fits.bin"));
    const auto kept = file_size_or_zero(transfers() / ".fits.part");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 24 * kMiB);
    EXPECT_EQ(sha256_of(transfers() / ".fits.part"), sha256_of(fits, kept));

    // Removing the filler leaves room for the whole file again, and the same connection is used
    // for the second try.
    fs::remove(home / "Downloads/filler");
    const auto again = send(fits, {"fits.bin", "fits"});
    ASSERT_TRUE(again.ok) << again.failure;
    EXPECT_EQ(again.resume_offset, kept);
    EXPECT_EQ(sha256_of(transfers() / "fits.bin"), sha256_of(fits));
}

TEST_F(FileTransferE2e, HostileInputIsDroppedOrCancelledAndTheSessionKeepsRunning) {
    test::TransferViewer::Options odd_resume;
    // Has no effect on what this viewer sends; it comes into play near the end, when the host
    // sends and the viewer answers.
    odd_resume.resume_offset = -5;
    connect(odd_resume);
    const auto one = source() / "one.bin";
    make_random_file(one, 4096, 9);

    // Names that try to leave the transfer folder.
    for (std::string name : {R"(..\..\evil1.txt)", "../../evil2.txt", "/etc/evil3", R"(C:\Windows\evil4)",
                             R"(\\server\share\evil5)", "..", "evil\n6\x1b.txt"}) {
        const auto r = send(one, {name, ""});
        // Odd names are cleaned, not refused, so each of these sends must succeed.
        EXPECT_TRUE(r.ok) << name << ": " << r.failure;
    }
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        // Paths are taken relative to the home folder so that the list below doesn't depend on the
        // temporary folder's name.
        const auto rel = fs::relative(entry.path(), home.path()).string();
        // The viewer's own folders and the WebRTC stack's cache are not the host's files.
        if (!rel.starts_with("source") && !rel.starts_with("viewer") && !rel.starts_with(".cache")) tree.push_back(rel);
    }
    // Directory iteration has no fixed order, so the list is sorted. Comparing the whole tree also
    // catches stray files: of each path only the last part is kept, ".." becomes download.bin,
    // control characters become underscores, and no partial file remains.
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, (std::vector<std::string>{"Downloads", "Downloads/ovra-transfers", "Downloads/ovra-transfers/download.bin",
                                              "Downloads/ovra-transfers/evil1.txt", "Downloads/ovra-transfers/evil2.txt",
                                              "Downloads/ovra-transfers/evil3", "Downloads/ovra-transfers/evil4",
                                              "Downloads/ovra-transfers/evil5", "Downloads/ovra-transfers/evil_6_.txt"}));

    // A link planted where the partial file goes is refused, and its target left alone.
    std::ofstream(home / "victim") << "keep";
    // The link's name follows from the id "planted" used in the next send, so the host meets it
    // when it opens its partial file.
    fs::create_symlink(home / "victim", transfers() / ".planted.part");
    EXPECT_EQ(send(one, {"x.bin", "planted"}).failure, "cancelled by the receiver");
    EXPECT_EQ(test::read_file(home / "victim"), "keep");

    // Garbage, impossible numbers and sizes: dropped, or cancelled.
    const auto before = viewer->control_messages().size();
    // A fixed seed makes the garbage the same in every run.
    std::mt19937 gen(10);
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> garbage(64 * 1024);
        for (auto& b : garbage) b = static_cast<std::uint8_t>(gen());
        // Every other block starts like a JSON object, so it may get past a check of the first
        // byte and reach the parser.
        if (i % 2 == 0) garbage[0] = '{';
        ASSERT_TRUE(pair->control->send_binary(garbage));
        ASSERT_TRUE(pair->lanes[0]->send_binary(garbage));
    }
    // Four of these are malformed: a negative size, a fraction, a number beyond 64 bits and a
    // repeated key. The last is well formed, since 18446744073709551615 is the largest unsigned
    // 64-bit value, and fails only for lack of space.
    for (const char* text : {R"({"action":"start","id":"neg","name":"n.bin","size":-1})",
                             R"({"action":"start","id":"frac","name":"n.bin","size":1.5})",
                             R"({"action":"start","id":"big","name":"n.bin","size":1e30})",
                             R"({"action":"start","id":"dup","name":"n.bin","name":"m.bin","size":1})",
                             R"({"action":"start","id":"max","name":"n.bin","size":18446744073709551615})"}) {
        ASSERT_TRUE(pair->control->send_text(text));
    }
    ASSERT_TRUE(eventually([&] { return viewer->control_messages().size() > before; }));
    // The first reply ends the wait above; this pause gives any unwanted further replies time to
    // show up before they are counted.
    std::this_thread::sleep_for(500ms);
    const auto replies = viewer->control_messages();
    // Exactly one reply for 16 garbage blocks and five starts: all but the start with id "max" are
    // dropped in silence.
    ASSERT_EQ(replies.size(), before + 1);
    EXPECT_EQ(replies.back().value("action", ""), "cancel");
    EXPECT_EQ(replies.back().value("id", ""), "max");
    EXPECT_TRUE(replies.back().value("reason", "").starts_with("not enough free space: ")) << replies.back();

    // The host sends while the viewer answers its start with a negative offset: read as 0.
    auto hosted = start_on_host(send_file_to_client(host, one.string()));
    ASSERT_EQ(hosted.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(hosted.get());
    ASSERT_FALSE(viewer->finished_receives().empty());
    // The newest receive is the one just made. A matching hash of the whole file shows that
    // sending began at the first byte despite the offset of -5.
    EXPECT_EQ(sha256_of(viewer->finished_receives().back().path), sha256_of(one));

    // And the session still carries files.
    const auto last = send(one, {"after.bin", "after"});
    // Still the connection opened at the top of the test, so none of the input above has broken
    // it.
    ASSERT_TRUE(last.ok) << last.failure;
    EXPECT_EQ(sha256_of(transfers() / "after.bin"), sha256_of(one));
}

}  // namespace
}  // namespace ovra
