// The viewer's pointer packets over real data channels of the WebRTC layer on loopback (two
// connections in one process, in a network namespace of its own), into the X server of $DISPLAY:
// - latency: from the viewer's send on "input-control" (the host's session dispatch, its replay cell,
//   the input handler and the XTest sink) until a second X client sees the pointer move; reference in
//   the same run: the same packet on a raw channel between the same two ends whose handler makes the
//   bare XTest move on a connection of its own (so the difference is our road on the host), and the
//   bare XTest move alone, with no channel;
// - throughput: packets sent as fast as the channel takes them (its buffer kept under 64 KiB) for the
//   given time, counted as the host's replay cell advances (each one injected); the backlog left when
//   sending stops; then a steady 2000 packets/s with its largest backlog. Reference: the raw channel's
//   handler making the same bare XTest move and round trip per packet.
//   bench_input [seconds] [latency-samples]      (default 3 and 300)
#include "input/input_injector.hpp"
#include "media/capture_region.hpp"
#include "support/fake_app.hpp"
#include "support/file_session_pair.hpp"
#include "support/packet_bytes.hpp"
#include "support/private_namespaces.hpp"
#include "support/scoped_env.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace ovra;
using Clock = std::chrono::steady_clock;
using ChannelPtr = std::shared_ptr<DataChannel>;

namespace {

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

double ms_since(Clock::time_point t0, Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - t0).count(); }

// Sees every pointer motion on the root window and stamps it.
class MotionWatch {
public:
    MotionWatch() : dpy_(XOpenDisplay(nullptr)), nudge_(XOpenDisplay(nullptr)) {
        XSelectInput(dpy_, DefaultRootWindow(dpy_), PointerMotionMask);
        XSync(dpy_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~MotionWatch() {
        stop_ = true;
        XTestFakeRelativeMotionEvent(nudge_, 1, 0, CurrentTime);  // wakes the reader
        XFlush(nudge_);
        thread_.join();
        XCloseDisplay(dpy_);
        XCloseDisplay(nudge_);
    }
    void clear() {
        std::lock_guard lock(m_);
        seen_.clear();
    }
    // When the pointer was seen at (x, y); nullopt after 5 s without.
    std::optional<Clock::time_point> wait_for(int x, int y) {
        std::unique_lock lock(m_);
        for (;;) {
            if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !seen_.empty(); })) return std::nullopt;
            const Seen s = seen_.front();
            seen_.pop_front();
            if (s.x == x && s.y == y) return s.at;
        }
    }

private:
    struct Seen {
        int x, y;
        Clock::time_point at;
    };
    void loop() {
        while (!stop_) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != MotionNotify) continue;
            std::lock_guard lock(m_);
            seen_.push_back({ev.xmotion.x_root, ev.xmotion.y_root, Clock::now()});
            cv_.notify_all();
        }
    }
    Display* dpy_;
    Display* nudge_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Seen> seen_;
};

// The reference's host side: the raw channel's packet read for its position only (no checks), the
// pointer moved there with bare XTest on a connection of its own, and counted.
struct BareMover {
    Display* dpy = XOpenDisplay(nullptr);
    int width = 0, height = 0;
    std::atomic<std::uint64_t> moved{0};
    ~BareMover() { XCloseDisplay(dpy); }
    // A round trip each, as the XTest sink makes per event.
    void move(int x, int y) {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XSync(dpy, False);
    }
    void on_packet(const std::vector<std::uint8_t>& b) {
        if (b.size() < 21) return;
        auto f32 = [&](std::size_t at) {
            return std::bit_cast<float>(std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
                                        std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]));
        };
        move(int(f32(13) * float(width)), int(f32(17) * float(height)));
        ++moved;
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Flood {
    double rate = 0;            // packets handled per second while sending
    std::uint64_t backlog = 0;  // sent but not yet handled when sending stopped
    double drain_ms = 0;        // until the backlog was handled
};

// Sends for `seconds`: as fast as the channel takes them (`per_second` 0) or paced; `handled` says how
// many have been handled so far. `max_backlog` gets the largest backlog seen at a send.
template <class Make, class Handled>
Flood flood(DataChannel& channel, double seconds, int per_second, Make make, Handled handled,
            std::uint64_t* max_backlog = nullptr) {
    const std::uint64_t start = handled();
    std::uint64_t sent = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    for (auto now = t0; now < end; now = Clock::now()) {
        if (per_second > 0) {
            const auto due = t0 + std::chrono::duration<double>(double(sent) / per_second);
            if (now < due) {
                std::this_thread::sleep_until(due);
                continue;
            }
        } else if (channel.buffered_amount() > 64 * 1024) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (!channel.send_binary(make(sent))) break;
        ++sent;
        if (max_backlog) *max_backlog = std::max(*max_backlog, sent - (handled() - start));
    }
    Flood f;
    const auto stopped = Clock::now();
    const std::uint64_t done = handled() - start;
    f.rate = double(done) / std::chrono::duration<double>(stopped - t0).count();
    f.backlog = sent - done;
    wait_until([&] { return handled() - start >= sent; });
    f.drain_ms = ms_since(stopped, Clock::now());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 300;
    if (const auto why = test::enter_private_namespaces(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    test::ScopedEnv local_env("OVRA_ICE_LOCAL_ADDRESSES", "127.0.0.1");
    test::ScopedEnv stun_env("OVRA_STUN_URLS", "");
    test::ScopedEnv turn_env("OVRA_TURN_URL", "");
    BareMover bare;
    if (!bare.dpy) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    bare.width = DisplayWidth(bare.dpy, DefaultScreen(bare.dpy));
    bare.height = DisplayHeight(bare.dpy, DefaultScreen(bare.dpy));
    const int w = bare.width, h = bare.height;
    capture_region().store({0, 0, std::uint32_t(w), std::uint32_t(h)});
    install_input_sink(std::shared_ptr<platform::InputSink>(platform::make_xtest_input_sink()));

    test::FakeApp app;
    Runtime viewer_rt(2, 2);
    // The host dispatches input-control as a session does; it keeps the raw channel for the reference.
    std::promise<ChannelPtr> host_raw_promise;
    auto host_raw_future = host_raw_promise.get_future();
    auto pair = test::FileSessionPair::connect(app, viewer_rt, 0, {{"input-control", "bench-raw"}, [&](const ChannelPtr& c) {
        if (c->label() != "bench-raw") return false;
        c->set_message_handler([&bare](std::vector<std::uint8_t> b) -> Task<void> {
            bare.on_packet(b);
            co_return;
        });
        host_raw_promise.set_value(c);
        return true;
    }});
    if (!pair->failure.empty() || host_raw_future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "no connection: %s\n", pair->failure.c_str());
        return 1;
    }
    const ChannelPtr host_raw = host_raw_future.get();
    const ChannelPtr control = pair->extra.at("input-control"), raw = pair->extra.at("bench-raw");

    // The viewer's connection counts as failed after 15 s without a message: the host says something.
    std::atomic<bool> done{false};
    std::thread keepalive([&] {
        for (int tick = 0; !done; ++tick) {
            if (tick % 20 == 0) (void)host_raw->send_binary(std::vector<std::uint8_t>{0});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Pixel i of a walk across the screen, and a packet that puts the pointer on it.
    auto pixel = [&](std::uint64_t i) { return std::pair{int(100 + (i % 2) * 300 + (i / 2) % 100), int(100 + (i / 2) % 300)}; };
    std::uint32_t seq = 0;
    auto packet = [&](std::uint64_t i) -> std::vector<std::uint8_t> {
        auto [px, py] = pixel(i);
        return test::mouse_move(++seq, (float(px) + 0.5f) / float(w), (float(py) + 0.5f) / float(h));
    };
    auto& cell = *pair->session.input_control_replay;

    Display* away = XOpenDisplay(nullptr);  // the main thread's own moves
    auto move_away = [&](std::uint64_t i) {
        auto [x, y] = pixel(i + 1);
        XTestFakeMotionEvent(away, -1, x, y, CurrentTime);
        XSync(away, False);
    };
    MotionWatch watch;
    (void)control->send_binary(packet(0));  // opens the injector's connection
    wait_until([&] { return cell.load() == seq; });
    std::vector<double> ours, reference, bare_only;
    for (int i = 1; i <= samples; ++i) {
        auto [px, py] = pixel(std::uint64_t(i));
        for (auto [channel, into] : {std::pair{control.get(), &ours}, std::pair{raw.get(), &reference}}) {
            const auto p = packet(std::uint64_t(i));
            watch.clear();
            const auto t0 = Clock::now();
            (void)channel->send_binary(p);
            if (auto seen = watch.wait_for(px, py)) into->push_back(ms_since(t0, *seen));
            move_away(std::uint64_t(i));
        }
        watch.clear();
        const auto t0 = Clock::now();
        XTestFakeMotionEvent(away, -1, px, py, CurrentTime);
        XFlush(away);
        if (auto seen = watch.wait_for(px, py)) bare_only.push_back(ms_since(t0, *seen));
        move_away(std::uint64_t(i));
    }
    std::printf("latency, viewer's send to the pointer moved (median of %zu, ms):\n", ours.size());
    std::printf("  ours (input-control, session dispatch, handler, XTest sink)   %.3f\n", median(ours));
    std::printf("  reference: raw channel + bare XTest move                     %.3f   ratio %.2f\n", median(reference),
                median(ours) / median(reference));
    std::printf("  bare XTest move alone (no channel)                           %.3f\n", median(bare_only));

    // The cell holds the sequence number of the last packet handled on input-control.
    std::uint32_t base = 0;
    auto handled_ours = [&] { return std::uint64_t(std::max<std::int64_t>(0, std::int64_t(cell.load()) - base)); };
    auto flood_ours = [&](int per_second, std::uint64_t* max_backlog) {
        base = seq;
        return flood(*control, seconds, per_second, packet, handled_ours, max_backlog);
    };
    auto handled_raw = [&] { return bare.moved.load(); };
    const Flood ours_flood = flood_ours(0, nullptr);
    const Flood raw_flood = flood(*raw, seconds, 0, packet, handled_raw);
    std::uint64_t ours_max = 0, raw_max = 0;
    const Flood ours_paced = flood_ours(2000, &ours_max);
    const Flood raw_paced = flood(*raw, seconds, 2000, packet, handled_raw, &raw_max);
    std::printf("one channel, %.0f s each (packets/s handled; backlog when sending stopped; drain ms):\n", seconds);
    std::printf("  as fast as it takes them: ours %.0f/s, backlog %llu, drain %.1f | reference %.0f/s, backlog %llu, drain %.1f | ratio %.2f\n",
                ours_flood.rate, static_cast<unsigned long long>(ours_flood.backlog), ours_flood.drain_ms, raw_flood.rate,
                static_cast<unsigned long long>(raw_flood.backlog), raw_flood.drain_ms, ours_flood.rate / raw_flood.rate);
    std::printf("  steady 2000/s: ours %.0f/s, largest backlog %llu, at the end %llu | reference %.0f/s, largest backlog %llu, at the end %llu\n",
                ours_paced.rate, static_cast<unsigned long long>(ours_max), static_cast<unsigned long long>(ours_paced.backlog),
                raw_paced.rate, static_cast<unsigned long long>(raw_max), static_cast<unsigned long long>(raw_paced.backlog));
    done = true;
    keepalive.join();
    pair->close();
    XCloseDisplay(away);
    return 0;
}
