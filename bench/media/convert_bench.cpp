// Colour conversion speed: our exact RGBA -> I420 conversion against the speed reference (libyuv's
// ABGRToI420, single thread, same frame, same run). Reports the ratio reference_time / our_time
// (above 1: ours is faster) for one thread and for a pool with every core.
#include "media/colour_convert.hpp"

#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace ovra;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double median_ms(F&& f, int reps) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%-10s %10s %12s %12s %10s %10s\n", "size", "libyuv ms", "ours 1t ms", "ours all ms", "ratio 1t",
                "ratio all");
    for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{2560u, 1440u}}) {
        std::vector<std::uint8_t> frame(std::size_t(w) * h * 4);
        std::mt19937 rng(1);
        for (auto& b : frame) b = std::uint8_t(rng());
        std::vector<std::uint8_t> y(std::size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
        DataParallelPool one(1), all(cores);
        const PictureView view{frame, w, h, PixelOrder::Rgba};
        const int reps = 60;
        const double ref = median_ms([&] {
            libyuv::ABGRToI420(frame.data(), int(w) * 4, y.data(), int(w), u.data(), int(w / 2), v.data(), int(w / 2),
                               int(w), int(h));
        }, reps);
        const double t1 = median_ms([&] { (void)convert_to_i420(view, w, h, one); }, reps);
        const double tn = median_ms([&] { (void)convert_to_i420(view, w, h, all); }, reps);
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", w, h);
        std::printf("%-10s %10.2f %12.2f %12.2f %10.2f %10.2f\n", size, ref, t1, tn, ref / t1, ref / tn);
    }
    std::printf("pool threads: %u (goal: ratio all >= 2.0, ratio 1t >= 0.67)\n", cores);
}
