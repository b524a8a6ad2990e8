// File-transfer throughput over real data channels of the WebRTC layer, both ways, with 1 and 3 lanes,
// against a raw data-channel pipe between the same two ends in the same run.
// - viewer -> host: the viewer speaks the page's side (frames of 61,424 bytes round-robin over the
//   lanes, a lane above 256 KiB drained below 64 KiB, at most 2 MiB unconfirmed) to the host's
//   receiver, which writes the file; raw: the same messages over the same lanes, counted on arrival.
// - host -> viewer: send_file_to_client (disk reads, 512 KiB high water polled every 50 ms) to the
//   viewer, which writes the file; raw: 61,440-byte messages from memory over the same host channels,
//   kept below the same high water by a 1 ms poll, counted on arrival.
// Also reports the host receiver's peak reorder-buffer memory. Runs in a network namespace of its own.
//   bench_file_transfer [MiB]   (default 200)
#include "file_transfer/file_channels.hpp"
#include "file_transfer/file_sending.hpp"
#include "file_transfer/protocol.hpp"
#include "support/fake_app.hpp"
#include "support/file_session_pair.hpp"
#include "support/private_namespaces.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_viewer.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace ovra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ChannelPtr = std::shared_ptr<DataChannel>;

constexpr std::size_t kMessage = file_transfer::kMaxFramePayload + file_transfer::kFrameHeaderSize;

template <class T>
T run(Runtime& rt, Task<T> task) {
    return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

Task<void> sleep_ms(int ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
}

// Raw messages of `total` bytes round-robin over `lanes`, each lane kept at or below `high_water`
// (polled every `poll_ms`).
Task<void> pump_raw(std::vector<ChannelPtr> lanes, std::uint64_t total, std::size_t high_water, std::size_t low_water,
                    int poll_ms) {
    const std::vector<std::uint8_t> message(kMessage, 0x5a);
    std::size_t counter = 0;
    for (std::uint64_t sent = 0; sent < total;) {
        auto& lane = lanes[counter++ % lanes.size()];
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(message.size(), total - sent));
        if (!lane->send_binary(std::span(message.data(), n))) co_return;
        sent += n;
        if (lane->buffered_amount() > high_water) {
            while (lane->buffered_amount() > low_water) co_await sleep_ms(poll_ms);
        }
    }
}

void count_arrivals(const std::vector<ChannelPtr>& lanes, std::shared_ptr<std::atomic<std::uint64_t>> counter) {
    for (const auto& lane : lanes) {
        lane->set_message_handler([counter](std::vector<std::uint8_t> bytes) -> Task<void> {
            *counter += bytes.size();
            co_return;
        });
    }
}

std::vector<ChannelPtr> host_lanes(test::FakeApp& host) {
    return run(host.runtime(), [](EngineState& s) -> Task<std::vector<ChannelPtr>> {
        std::vector<ChannelPtr> open;
        for (auto& lane : *co_await s.file_data_lanes.lock())
            if (lane->ready_state() == DataChannelState::Open) open.push_back(lane);
        co_return open;
    }(host.state()));
}

double mib_per_s(std::uint64_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

struct Row {
    int lanes;
    double ours_up, raw_up, ours_down, raw_down;
    std::size_t peak_reorder;
};

Row measure(int lane_count, const fs::path& file, std::uint64_t size, const fs::path& home) {
    Row row{lane_count, 0, 0, 0, 0, 0};
    test::FakeApp host;
    Runtime viewer_rt(4, 4);
    auto pair = test::FileSessionPair::connect(host, viewer_rt, lane_count);
    if (!pair->failure.empty()) {
        std::fprintf(stderr, "no connection: %s\n", pair->failure.c_str());
        return row;
    }
    {
        test::TransferViewer viewer(pair->control, pair->lanes, home / "viewer");
        // viewer -> host, ours
        auto t0 = Clock::now();
        auto sent = run(viewer_rt, viewer.send_file(file, {"bench.bin", "bench-" + std::to_string(lane_count)}));
        row.ours_up = sent.ok ? mib_per_s(size, Clock::now() - t0) : 0;
        if (!sent.ok) std::fprintf(stderr, "viewer -> host failed: %s\n", sent.failure.c_str());
        const auto receiver = run(host.runtime(), [](EngineState& s) -> Task<std::shared_ptr<FileReceiver>> {
            co_return *co_await s.file_receiver.lock();
        }(host.state()));
        row.peak_reorder = receiver ? receiver->peak_reorder_bytes() : 0;
        fs::remove(home / "Downloads/ovra-transfers/bench.bin");

        // host -> viewer, ours
        t0 = Clock::now();
        auto down = run(host.runtime(), send_file_to_client(host, file.string()));
        row.ours_down = down ? mib_per_s(size, Clock::now() - t0) : 0;
        if (!down) std::fprintf(stderr, "host -> viewer failed: %s\n", down.error().c_str());
        for (const auto& r : viewer.finished_receives()) fs::remove(r.path);
    }
    // Raw pipes over the same channels: the handlers now only count.
    const auto hosts = host_lanes(host);
    auto at_host = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto at_viewer = std::make_shared<std::atomic<std::uint64_t>>(0);
    count_arrivals(hosts, at_host);
    count_arrivals(pair->lanes, at_viewer);

    auto t0 = Clock::now();
    run(viewer_rt, pump_raw(pair->lanes, size, 256 * 1024, 64 * 1024, 1));
    while (*at_host < size) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    row.raw_up = mib_per_s(size, Clock::now() - t0);

    t0 = Clock::now();
    run(host.runtime(), pump_raw(hosts, size, kLaneHighWater, kLaneHighWater, 1));
    while (*at_viewer < size) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    row.raw_down = mib_per_s(size, Clock::now() - t0);
    pair->close();
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto why = test::enter_private_namespaces(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const std::uint64_t size = mib * 1024 * 1024;
    test::TempDir home("ovra-transfer-bench");
    test::ScopedEnv home_env("HOME", home.path().c_str());
    test::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
    test::ScopedEnv local_env("OVRA_ICE_LOCAL_ADDRESSES", "127.0.0.1");
    test::ScopedEnv stun_env("OVRA_STUN_URLS", "");
    test::ScopedEnv turn_env("OVRA_TURN_URL", "");
    fs::create_directories(home / "viewer");
    const auto file = home / "source.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 gen(1);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t left = size; left > 0;) {
            for (auto& w : block) w = gen();
            const auto n = std::min<std::uint64_t>(left, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    std::vector<Row> rows;
    for (int lanes : {1, 3}) rows.push_back(measure(lanes, file, size, home.path()));
    std::printf("\n%llu MiB each way (MiB/s; ratio = ours / raw pipe)\n", static_cast<unsigned long long>(mib));
    std::printf("lanes | viewer->host ours | raw  | ratio | host->viewer ours | raw  | ratio | peak reorder buffer\n");
    for (const auto& r : rows) {
        std::printf("%5d | %17.1f | %4.1f | %5.2f | %17.1f | %4.1f | %5.2f | %.1f KiB\n", r.lanes, r.ours_up, r.raw_up,
                    r.raw_up > 0 ? r.ours_up / r.raw_up : 0, r.ours_down, r.raw_down,
                    r.raw_down > 0 ? r.ours_down / r.raw_down : 0, static_cast<double>(r.peak_reorder) / 1024.0);
    }
    return 0;
}
