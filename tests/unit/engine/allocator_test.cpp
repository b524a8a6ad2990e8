// The allocator as ovra_desktop sets it up, measured by the process's own memory (RssAnon). Each test
// runs in a process of its own (ctest starts them one by one), so the process-wide settings a test
// makes hold for that test only.
#include "engine/allocator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ovra;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The process's own resident memory (no swap on these machines), in bytes.
std::size_t resident_anon() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:")) return std::stoul(line.substr(8)) * 1024;
    ADD_FAILURE() << "no RssAnon in /proc/self/status";
    return 0;
}

struct Freer {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char, Freer>;

Block touched(std::size_t bytes) {
    Block b(static_cast<char*>(std::malloc(bytes)));
    std::memset(b.get(), 1, bytes);
    return b;
}

// One session's video work on the calling thread, as a capture loop and its encoder do it: a library
// frees one big temporary block (which makes glibc raise its thresholds when it is left alone), then
// picture-sized blocks for 10 frames, a few frames queued at a time; everything is freed at the end.
void session_work() {
    (void)touched(24 * kMiB);
    std::deque<std::vector<Block>> queued;
    for (int frame = 0; frame < 10; ++frame) {
        std::vector<Block> f;
        for (const std::size_t bytes : {2 * kMiB, kMiB / 2, kMiB / 2, 640'000ul, 160'000ul}) f.push_back(touched(bytes));
        queued.push_back(std::move(f));
        if (queued.size() > 4) queued.pop_front();
    }
}

// A thread that runs one session and then waits for the end of the test, as the runtime's pooled
// threads stay: every session runs on a thread the allocator has not seen before.
class ParkedThreads {
public:
    // Returns once the session's blocks are all freed.
    void run_session() {
        std::unique_lock lock(m_);
        const std::size_t n = threads_.size() + 1;
        threads_.emplace_back([this] {
            session_work();
            std::unique_lock lock(m_);
            ++finished_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return done_; });
        });
        changed_.wait(lock, [&] { return finished_ == n; });
    }
    ~ParkedThreads() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::size_t finished_ = 0;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

// Left alone, each new thread's arena keeps the picture blocks freed in it (tens of MiB per session).
TEST(Allocator, SessionsOnNewThreadsLeaveMemoryWhereTheSecondLeftIt) {
    configure_allocator();
    ParkedThreads threads;
    threads.run_session();
    threads.run_session();
    const std::size_t second = resident_anon();
    for (int i = 0; i < 8; ++i) threads.run_session();
    const std::size_t last = resident_anon();
    EXPECT_LT(last, second + 16 * kMiB) << "after the second session " << second / kMiB << " MiB, after the 10th "
                                        << last / kMiB << " MiB";
}

// Free blocks between live ones stay resident until the allocator is asked to give them back.
TEST(Allocator, ReleasingGivesBackTheFreePagesBetweenLiveBlocks) {
    configure_allocator();
    std::vector<Block> blocks;
    for (int i = 0; i < 2048; ++i) blocks.push_back(touched(48 * 1024));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (i % 16 != 15) blocks[i].reset();  // the last block stays: the heap's top is not free
    const std::size_t held = resident_anon();
    release_free_memory();
    EXPECT_LE(resident_anon(), held - 64 * kMiB) << "held " << held / kMiB << " MiB, now " << resident_anon() / kMiB << " MiB";
}

// The last copy of a token calls its release once, on a thread of its own; no earlier copy does.
TEST(Allocator, TheLastCopyOfAReleaseTokenReleasesOnceOnAThreadOfItsOwn) {
    std::mutex m;
    std::condition_variable called;
    std::vector<std::thread::id> callers;
    auto token = release_when_dropped([&] {
        std::lock_guard lock(m);
        callers.push_back(std::this_thread::get_id());
        called.notify_all();
    });
    auto copy = token;
    token.reset();
    std::unique_lock lock(m);
    EXPECT_FALSE(called.wait_for(lock, 200ms, [&] { return !callers.empty(); })) << "released while a copy was held";
    lock.unlock();

    copy.reset();
    lock.lock();
    ASSERT_TRUE(called.wait_for(lock, 10s, [&] { return !callers.empty(); }));
    called.wait_for(lock, 200ms, [&] { return callers.size() > 1; });
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_NE(callers[0], std::this_thread::get_id());
}
