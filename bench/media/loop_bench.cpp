// Whole video path on an X server: our capture loop (X11 capture, exact conversion, main and 400x400
// encoders, frame queues) against a GStreamer pipeline doing the same main job
// (ximagesrc ! videoconvert ! openh264enc, same size, bitrate, 30 fps), each for the same time in the
// same run. Prints frames per second and CPU (percent of one core) of both, and their ratios.
//   bench_media_loop <seconds> static|motion      (DISPLAY must name the X server)
#include "media/capture_loop.hpp"
#include "motion.hpp"
#include "media/h264_encoder.hpp"
#include "platform/screen_capture.hpp"

#include <X11/Xlib.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

using namespace ovra;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system time of all threads in this process. Child processes and the X server are not
// included, so callers take the difference of two readings around their window.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// cpu_percent is relative to one core, so several busy threads can take it above 100.
struct Figures {
    double fps, cpu_percent;
};

Figures run_ours(double seconds, const MonitorInfo& m) {
    Watch<std::uint32_t> monitor_index(0);
    // Rate, bitrate and size must stay in step with the pipeline text in run_gstreamer (30 fps,
    // 12000000 bit/s, the same monitor area), or the ratios compare unequal work.
    Watch<QualityTarget> quality(QualityTarget{30, 12000, m.width, m.height, true});
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto active = std::make_shared<std::atomic<bool>>(true);
    auto main = std::make_unique<H264Encoder>();
    auto fov = std::make_unique<H264Encoder>();
    (void)main->init(kMainEncoderSettings);
    (void)fov->init(kFoveatedEncoderSettings);
    auto [mtx, mrx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
    auto [ftx, frx] = Channel<EncodedFrame>::make(kFrameQueueCapacity);
    auto screen = open_screen_capture();
    if (!screen) {
        std::fprintf(stderr, "capture: %s\n", screen.error().c_str());
        std::exit(1);
    }
    // The context takes over both encoders, both queue senders and the capture. This function
    // keeps only the receivers and the flags it uses to stop the loop.
    CaptureLoopContext ctx{monitor_index.subscribe(), running, active, quality.subscribe(), share_encoder(std::move(main)),
                           std::move(mtx), std::move(ftx), std::nullopt, share_encoder(std::move(fov)),
                           std::move(*screen)};
    // The lambda is mutable so that the context can be moved on into capture_loop.
    std::thread loop([ctx = std::move(ctx)]() mutable { capture_loop(std::move(ctx)); });
    // Warm up (first reconfigure and IDR), then measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Throws away the warm-up frames so that they do not count towards the rate.
    while (mrx.try_recv() || frx.try_recv()) {
    }
    std::size_t frames = 0;
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        while (mrx.try_recv()) ++frames;
        // Frames from the second encoder are taken out but not counted. Its work still shows in
        // the CPU figure, while its queue is kept from filling up.
        while (frx.try_recv()) {
        }
        // A 2 ms poll is short against the 33 ms between frames at 30 fps.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The measured time is used rather than the requested one, since the last sleep can overrun
    // it. CPU is read before the loop is told to stop, which leaves shutdown out.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    running->store(false);
    // Both queues are emptied until they report finished, and only then is the thread joined, so
    // the loop does not face a full queue while this thread waits for it.
    while (!mrx.finished() || !frx.finished()) {
        while (mrx.try_recv() || frx.try_recv()) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    loop.join();
    return {double(frames) / wall, 100.0 * cpu / wall};
}

Figures run_gstreamer(double seconds, const MonitorInfo& m) {
    // endx and endy are inclusive, hence the -1: a 1920 wide monitor at left 0 ends at 1919. With
    // sync=false the sink takes buffers at once instead of waiting for their timestamps, and
    // signal-handoffs makes it emit the signal counted below.
    const std::string desc =
        "ximagesrc use-damage=false show-pointer=false startx=" + std::to_string(m.left) + " starty=" + std::to_string(m.top) +
        " endx=" + std::to_string(m.left + int(m.width) - 1) + " endy=" + std::to_string(m.top + int(m.height) - 1) +
        " ! video/x-raw,framerate=30/1 ! videoconvert ! video/x-raw,format=I420 ! openh264enc bitrate=12000000 "
        "usage-type=screen rate-control=bitrate gop-size=30 ! fakesink name=sink signal-handoffs=true sync=false";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    if (!pipeline) {
        std::fprintf(stderr, "pipeline: %s\n", err ? err->message : "?");
        std::exit(1);
    }
    // Incremented on a streaming thread through a raw pointer, so it must outlive the running
    // pipeline.
    std::atomic<std::size_t> frames{0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // The unary plus turns the captureless lambda into a plain function pointer, which the C
    // callback macro can cast.
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer p) {
                         static_cast<std::atomic<std::size_t>*>(p)->fetch_add(1);
                     }), &frames);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Frames from the 500 ms warm-up are subtracted through this starting count: 15 before and 315
    // after give 300.
    const std::size_t f0 = frames.load();
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    const std::size_t n = frames.load() - f0;
    // Going to the NULL state stops the streaming threads, so no handoff can touch the counter
    // after this function returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // gst_bin_get_by_name returned a reference of its own, which is released separately from the
    // pipeline's.
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return {double(n) / wall, 100.0 * cpu / wall};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <seconds> static|motion\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    // Any word other than "motion" runs the static case.
    const bool motion = std::strcmp(argv[2], "motion") == 0;
    gst_init(&argc, &argv);
    auto screen = open_screen_capture();
    if (!screen) {
        std::fprintf(stderr, "no X display: %s\n", screen.error().c_str());
        return 1;
    }
    auto monitors = (*screen)->monitors();
    if (!monitors || monitors->empty()) return 1;
    // Only the first monitor is measured, and both runs get the same one.
    const MonitorInfo m = monitors->front();
    pid_t painter = motion ? bench::start_motion(m.width, m.height) : 0;

    // The runs follow one another because cpu_seconds covers the whole process. run_ours has
    // joined its loop by the time the reference starts.
    const Figures ours = run_ours(seconds, m);
    const Figures ref = run_gstreamer(seconds, m);
    // The check matters beyond the static case's 0: kill with pid 0 would signal this process's
    // whole group.
    if (painter > 0) {
        kill(painter, SIGTERM);
        waitpid(painter, nullptr, 0);
    }
    // CPU per frame is percent divided by fps: 60% at 30 fps is 2, against 90% at 30 fps, which is
    // 3, giving a ratio of 0.67. The floor of 0.1 fps avoids dividing by zero there when no frames
    // came.
    std::printf("%ux%u %-6s | ours %5.1f fps %5.0f%% cpu | gstreamer %5.1f fps %5.0f%% cpu | fps ratio %.2f | cpu per frame ratio %.2f\n",
                m.width, m.height, argv[2], ours.fps, ours.cpu_percent, ref.fps, ref.cpu_percent, ours.fps / ref.fps,
                (ours.cpu_percent / std::max(ours.fps, 0.1)) / (ref.cpu_percent / std::max(ref.fps, 0.1)));
}
