// The main encoder on desktop content: encode time per frame (conversion and library call, as the
// capture loop pays it), frame sizes, bitrate and picture quality of each tuning over the same
// frames, the encoder as it was first written (screen-content usage, one slice, QP range 0-51) as
// the reference in the same run. Then the cost of a quality-tier change: a new codec instance
// against a reconfiguration of the running one.
//   bench_encoder [--frames N] [--repeats N] [--kbps N] [--size WxH]... [tuning...]
// Defaults: 60 frames per scene, 2 repeats, 12000 kbit/s, 1920x1080 and 2560x1440, "table chosen".
// A tuning is "table" (the reference), "chosen" (kH264Tuning) or a list such as
// "camera,qp24,t4,s4,noaq,nobgd,high" (usage, minimum QP, threads, fixed slices, adaptive
// quantisation and background detection off, complexity low/medium/high).
#include "desktop_scenes.hpp"
#include "media/colour_convert.hpp"
#include "media/h264_encoder.hpp"
#include "support/h264_decode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using namespace ovra;
using namespace ovra::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kFps = 30;

struct Tuning {
    std::string name;
    H264Tuning tuning;
};

Tuning parse_tuning(const std::string& text) {
    if (text == "table") return {text, {H264Tuning::Usage::ScreenContent, 0, 51, 0, 1, true, true, H264Tuning::Complexity::Medium}};
    if (text == "chosen") return {text, kH264Tuning};
    H264Tuning t{H264Tuning::Usage::Camera, 0, 51, 0, 1, true, true, H264Tuning::Complexity::Medium};
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, end - at);
        if (part == "camera") t.usage = H264Tuning::Usage::Camera;
        else if (part == "screen") t.usage = H264Tuning::Usage::ScreenContent;
        else if (part.starts_with("qp")) t.min_qp = std::atoi(part.c_str() + 2);
        else if (part.starts_with("maxqp")) t.max_qp = std::atoi(part.c_str() + 5);
        else if (part.starts_with("t")) t.threads = std::atoi(part.c_str() + 1);
        else if (part.starts_with("s")) t.slices = std::atoi(part.c_str() + 1);
        else if (part == "noaq") t.adaptive_quant = false;
        else if (part == "nobgd") t.background_detection = false;
        else if (part == "low") t.complexity = H264Tuning::Complexity::Low;
        else if (part == "medium") t.complexity = H264Tuning::Complexity::Medium;
        else if (part == "high") t.complexity = H264Tuning::Complexity::High;
        else {
            std::fprintf(stderr, "unknown tuning part: %s\n", part.c_str());
            std::exit(2);
        }
        at = end + 1;
    }
    return {text, t};
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of the whole process (the encoder's own threads included), in ms.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double psnr_y(const PlaneBuffer& source, const std::vector<std::uint8_t>& decoded) {
    if (decoded.size() != source.size()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double d = double(source[i]) - double(decoded[i]);
        sum += d * d;
    }
    const double mse = sum / double(source.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Figures {
    std::vector<double> ms, cpu_ms;
    std::vector<std::size_t> bytes;
    double psnr_sum = 0;
    int decoded = 0;
    int skipped = 0;  // frames the library left out (no output): the viewer keeps the one before
};

// One pass over a scene with a fresh encoder: the first frame (the instance's initialisation and
// key frame) is not counted; the intra period puts a key frame among the counted ones every 30.
void run_scene(DesktopScenes& scenes, Scene scene, const H264Tuning& tuning, std::uint32_t kbps, int frames,
               Figures& out) {
    H264Encoder enc(tuning);
    (void)enc.init({scenes.width(), scenes.height(), kbps, kFps});
    test::H264TestDecoder dec;
    for (int i = -1; i < frames; ++i) {
        const auto pixels = scenes.frame(scene, std::max(i, 0));
        const double cpu = process_cpu_ms();
        const auto t = Clock::now();
        auto au = enc.encode(pixels, scenes.width(), scenes.height());
        const double ms = ms_since(t);
        const double cpu_ms = process_cpu_ms() - cpu;
        if (!au) {
            std::fprintf(stderr, "encode failed: %s\n", au.error().debug().c_str());
            std::exit(1);
        }
        auto picture = dec.decode(*au);
        if (i < 0) continue;
        if (au->empty()) ++out.skipped;
        out.ms.push_back(ms);
        out.cpu_ms.push_back(cpu_ms);
        out.bytes.push_back(au->size());
        if (picture) {
            auto source = convert_to_i420(PictureView{pixels, scenes.width(), scenes.height()}, scenes.width(), scenes.height());
            out.psnr_sum += psnr_y(source->y, picture->y);
            ++out.decoded;
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A quality-tier change on a running encoder (same size, new bitrate) against what a new codec
// instance costs: creation, initialisation and its first frame. Medians over `rounds`.
void tier_change(DesktopScenes& scenes, const H264Tuning& tuning, std::uint32_t kbps, int rounds) {
    std::vector<double> fresh, in_place, ordinary;
    H264Encoder running(tuning);
    (void)running.init({scenes.width(), scenes.height(), kbps, kFps});
    for (int r = 0; r < rounds; ++r) {
        const auto pixels = scenes.frame(Scene::Typing, r);
        for (int i = 0; i < 3; ++i) (void)running.encode(pixels, scenes.width(), scenes.height());
        auto t = Clock::now();
        (void)running.encode(pixels, scenes.width(), scenes.height());
        ordinary.push_back(ms_since(t));

        const std::uint32_t rate = r % 2 ? kbps : kbps * 2 / 3;
        t = Clock::now();
        (void)running.reconfigure(rate, kFps, scenes.width(), scenes.height());
        (void)running.encode(pixels, scenes.width(), scenes.height());
        in_place.push_back(ms_since(t));

        t = Clock::now();
        H264Encoder created(tuning);
        (void)created.init({scenes.width(), scenes.height(), rate, kFps});
        (void)created.encode(pixels, scenes.width(), scenes.height());
        fresh.push_back(ms_since(t));
    }
    std::printf("| %ux%u | %.1f | %.1f | %.1f | %.2f |\n", scenes.width(), scenes.height(), median(fresh),
                median(in_place), median(ordinary), median(in_place) / median(fresh));
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60, repeats = 2;
    std::uint32_t kbps = 12000;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<Tuning> tunings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "0";
        if (arg == "--frames") frames = std::atoi(value), ++i;
        else if (arg == "--repeats") repeats = std::atoi(value), ++i;
        else if (arg == "--kbps") kbps = std::uint32_t(std::atoi(value)), ++i;
        else if (arg == "--size") {
            unsigned w = 0, h = 0;
            if (std::sscanf(value, "%ux%u", &w, &h) == 2) sizes.emplace_back(w & ~1u, h & ~1u);
            ++i;
        } else tunings.push_back(parse_tuning(arg));
    }
    if (tunings.empty()) tunings = {parse_tuning("table"), parse_tuning("chosen")};
    if (sizes.empty()) sizes = {{1920, 1080}, {2560, 1440}};

    std::printf("%d frames per scene, %d repeats, %u kbit/s, %u fps; first tuning is the reference\n\n", frames,
                repeats, kbps, kFps);
    std::printf("| size | scene | tuning | worst ms | median ms | worst CPU ms | largest frame KiB | skipped | kbit/s | Y PSNR dB | worst / ref | kbit/s / ref |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (auto [w, h] : sizes) {
        DesktopScenes scenes(w, h);
        for (Scene scene : kScenes) {
            std::vector<Figures> figures(tunings.size());
            // Tunings take turns in each repeat, so that they share the machine's load alike.
            for (int r = 0; r < repeats; ++r)
                for (std::size_t t = 0; t < tunings.size(); ++t) run_scene(scenes, scene, tunings[t].tuning, kbps, frames, figures[t]);
            double ref_worst = 0, ref_rate = 0;
            for (std::size_t t = 0; t < tunings.size(); ++t) {
                const Figures& f = figures[t];
                const double worst = *std::max_element(f.ms.begin(), f.ms.end());
                double total = 0;
                for (auto b : f.bytes) total += double(b);
                const double rate = total * 8.0 * kFps / double(f.bytes.size()) / 1000.0;
                if (t == 0) ref_worst = worst, ref_rate = rate;
                std::printf("| %ux%u | %s | %s | %.1f | %.1f | %.1f | %.0f | %d | %.0f | %.1f | %.2f | %.2f |\n", w, h,
                            std::string(scene_name(scene)).c_str(), tunings[t].name.c_str(), worst, median(f.ms),
                            *std::max_element(f.cpu_ms.begin(), f.cpu_ms.end()),
                            double(*std::max_element(f.bytes.begin(), f.bytes.end())) / 1024.0, f.skipped, rate,
                            f.decoded ? f.psnr_sum / f.decoded : 0.0, worst / ref_worst, rate / ref_rate);
            }
            std::fflush(stdout);
        }
    }

    std::printf("\nTier change (%s): median ms of 8\n\n", tunings.back().name.c_str());
    std::printf("| size | new instance + first frame | reconfigure + next frame | ordinary frame | ratio |\n|---|---|---|---|---|\n");
    for (auto [w, h] : sizes) {
        DesktopScenes scenes(w, h);
        tier_change(scenes, tunings.back().tuning, kbps, 8);
    }
}
