#include "media/capture_loop.hpp"

#include "media/frame_timing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <cstdio>
#include <iostream>
#include <limits>
#include <thread>

namespace ovra {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kInactivePoll = 10ms;

std::uint32_t at_least_two(std::uint32_t v) noexcept { return v < 3 ? 2 : v; }
std::uint32_t even_at_least_two(std::uint32_t v) noexcept { return at_least_two(v) & ~1u; }

std::uint32_t clamp_to_u32(double v) noexcept {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::int32_t saturate_i32(float v) noexcept {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

MonitorRect rect_of(const MonitorInfo& m) noexcept { return {m.left, m.top, m.width, m.height}; }

struct Settings {
    std::uint32_t bitrate_kbps = 0, fps = 0, width = 0, height = 0;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// What became of a main frame.
enum class Sent { Nothing, Queued, Dropped };

// The encoder settings a quality target asks for on the captured monitor.
Settings settings_for(const QualityTarget& target) {
    const std::uint32_t fps = paced_rate(target.fps).first;
    const auto [w, h] = capture_target_size(target.width, target.height, capture_region().load());
    return {target.bitrate_kbps, fps, w, h};
}

class Loop {
public:
    explicit Loop(CaptureLoopContext& ctx) : ctx_(ctx) {}

    void run() {
        const auto start = Clock::now();
        window_start_ = period_start_ = start;
        current_index_ = ctx_.monitor_index.borrow_and_update();
        select_monitor(enumerate(), current_index_);
        if (!ready()) warm_up();

        while (ctx_.session_running->load()) {
            try {
                iterate();
            } catch (const std::exception& e) {
                recover(e.what());
            } catch (...) {
                recover("unknown failure");
            }
        }
        std::cout << "[Video] session 已結束，擷取迴圈退出" << std::endl;
        leave_spare();
    }

private:
    std::vector<MonitorInfo> enumerate() {
        if (!ctx_.screen) return {};
        auto list = ctx_.screen->monitors();
        return list ? std::move(*list) : std::vector<MonitorInfo>{};
    }

    // The monitor at min(index, count - 1); the capture region follows the monitor actually captured.
    void select_monitor(std::vector<MonitorInfo> list, std::uint32_t index) {
        if (list.empty()) return;  // the previous selection (if any) stays
        monitors_ = std::move(list);
        selected_ = monitors_[std::min<std::size_t>(index, monitors_.size() - 1)];
        capture_region().store(rect_of(*selected_));
    }

    void report(const std::string& text) {
        std::cerr << "[Video] " << text << std::endl;
        if (ctx_.status) (void)ctx_.status->try_send(text);
    }

    void recover(const std::string& what) {
        std::cerr << "[Video] Capture loop caught panic: " << what << std::endl;
        std::this_thread::sleep_for(100ms);
        period_start_ = Clock::now();
    }

    bool ready() const {
        return ctx_.capture_active->load() && (!ctx_.connected || ctx_.connected->load());
    }

    // While the connection is set up: one capture and one encode at the target's size, a key frame
    // kept for the connection. What a session's first of each costs (the shared-memory picture, the
    // conversion's buffers, the encoder's set-up and threads: hundreds of ms on a busy machine) is
    // then paid during ICE and DTLS instead of in front of the viewer's first frame.
    void warm_up() {
        applied_ = {};
        if (!selected_ || !ctx_.screen) return;
        try {
            const Settings wanted = settings_for(ctx_.quality_target.borrow());
            const std::int64_t start = frame_timing::now_us();
            auto frame = ctx_.screen->capture(*selected_);
            if (!frame || frame->width < 2 || frame->height < 2) return;
            const std::int64_t captured = frame_timing::now_us();
            auto enc = ctx_.main_encoder->try_lock();
            if (!enc || !(**enc)->reconfigure(wanted.bitrate_kbps, wanted.fps, wanted.width, wanted.height)) return;
            auto out = (**enc)->encode(frame->pixels, frame->width, frame->height, frame->order);
            const std::int64_t encoded = frame_timing::now_us();
            frame_timing::warmed(start, captured, encoded);
            if (out && !out->empty()) opening_ = Opening{std::move(*out), wanted, *selected_, start, captured, encoded};
        } catch (const std::exception& e) {
            std::cerr << "[Video] Capture loop caught panic: " << e.what() << std::endl;
        }
    }

    // The warm-up's key frame as the connection's first frame, when it still shows the screen as it
    // is, at the size and rate wanted, of the monitor captured. False: it is let go, and the encoder
    // starts afresh so that the next frame is a key frame.
    bool send_opening(const Settings& wanted) {
        auto o = std::exchange(opening_, std::nullopt);
        if (!o || o->settings != wanted || !selected_ || o->monitor != *selected_ ||
            ctx_.monitor_index.has_changed() || ctx_.screen->wait_for_change(*selected_, 0ms))
            return false;
        const std::size_t bytes = o->frame.size();
        if (!ctx_.main_frames.try_send(std::move(o->frame))) return false;
        frame_timing::captured(o->capture_start, o->capture_end, o->encoded, bytes);
        applied_ = wanted;
        ++frame_index_;
        ++produced_;
        last_frame_at_ = Clock::now();
        // It is a key frame: a request that came before it is answered.
        if (ctx_.key_frame_wanted) ctx_.key_frame_wanted->store(false);
        return true;
    }

    // The next session starts with this one's encoder and facility (a loop whose last encode failed
    // leaves its encoder behind).
    void leave_spare() {
        if (!ctx_.spare) return;
        std::unique_ptr<VideoEncoder> encoder;
        if (encoder_ok_) {
            if (auto enc = ctx_.main_encoder->try_lock()) encoder = std::move(**enc);
        }
        ctx_.spare->keep(std::move(encoder), std::move(ctx_.screen));
    }

    void iterate() {
        if (!ready()) {
            // Short waits: the first frame follows the connection coming up closely.
            std::this_thread::sleep_for(kInactivePoll);
            return;
        }
        ++iterations_;
        const QualityTarget target = ctx_.quality_target.borrow_and_update();
        const Settings wanted = settings_for(target);
        const auto [fps, interval] = paced_rate(target.fps);
        if (opening_ && send_opening(wanted)) {
            diagnostics(fps);
            pace(Sent::Queued, interval);
            return;
        }
        if (ctx_.key_frame_wanted && ctx_.key_frame_wanted->exchange(false)) applied_ = {};
        if (wanted != applied_) {
            if (auto enc = ctx_.main_encoder->try_lock()) {
                if (auto r = (**enc)->reconfigure(wanted.bitrate_kbps, wanted.fps, wanted.width, wanted.height)) {
                    applied_ = wanted;
                    (void)(**enc)->request_keyframe();
                } else {
                    std::cerr << "[Video] 動態調整編碼器失敗: " << r.error().display() << std::endl;
                }
            }
        }

        restart_foveated_if_asked();

        const std::uint32_t index = ctx_.monitor_index.borrow_and_update();
        if (index != current_index_) {
            select_monitor(enumerate(), index);
            if (auto enc = ctx_.main_encoder->try_lock()) (void)(**enc)->request_keyframe();
            current_index_ = index;
        }

        Sent sent = Sent::Nothing;
        bool skip_rest = false;
        if (selected_ && ctx_.screen) {
            const std::int64_t capture_start = frame_timing::enabled() ? frame_timing::now_us() : 0;
            auto frame = ctx_.screen->capture(*selected_);
            const std::int64_t capture_end = capture_start ? frame_timing::now_us() : 0;
            if (!frame) {
                report("Screen capture failed (Missing permissions?): " + frame.error());
                std::this_thread::sleep_for(100ms);
            } else if (frame->width < 2 || frame->height < 2) {
                skip_rest = true;
            } else {
                sent = encode_main(*frame, capture_start, capture_end);
                encode_foveated(*frame);
            }
        }
        if (skip_rest) {
            // Nothing to encode; a short pause keeps a degenerate picture from spinning the thread.
            std::this_thread::sleep_for(1ms);
            return;
        }
        diagnostics(fps);
        pace(sent, interval);
    }

    // The viewer asked for a key frame on the foveated track: its encoder starts afresh.
    void restart_foveated_if_asked() {
        auto& wanted = ctx_.foveated_key_frame_wanted;
        if (!wanted || !ctx_.foveated_encoder || !wanted->load()) return;
        auto enc = ctx_.foveated_encoder->try_lock();
        if (!enc) return;
        wanted->store(false);
        const EncoderSettings& s = kFoveatedEncoderSettings;
        if (auto r = (**enc)->reconfigure(s.bitrate_kbps, s.fps, s.width, s.height); !r) {
            std::cerr << "[Video] 動態調整編碼器失敗: " << r.error().display() << std::endl;
            wanted->store(true);
        }
    }

    // Something other than the screen that calls for a frame now.
    bool other_news() const {
        if (!ctx_.session_running->load() || !ready()) return true;
        if (ctx_.key_frame_wanted && ctx_.key_frame_wanted->load()) return true;
        if (ctx_.foveated_encoder && ctx_.foveated_key_frame_wanted && ctx_.foveated_key_frame_wanted->load()) return true;
        if (ctx_.quality_target.has_changed() || ctx_.monitor_index.has_changed()) return true;
        const PointerPoint p = current_pointer_position();
        return foveated_sent() && (p.x != pointer_.x || p.y != pointer_.y);
    }

    // Whether this session makes foveated frames now: it has the encoder and the frames can reach the
    // viewer (cropping and encoding them for a track nobody negotiated costs about a sixth of the
    // main encode's CPU for nothing).
    bool foveated_sent() const {
        return ctx_.foveated_encoder && (!ctx_.foveated_wanted || ctx_.foveated_wanted());
    }

    // Holds the next capture until there can be something new to send, or a still screen's frame is due.
    void hold_until_news() {
        if (!selected_ || !ctx_.screen) return;
        constexpr auto kLook = 10ms;  // how often the flags, watches and pointer are looked at meanwhile
        const auto due = last_frame_at_ + ctx_.idle_frame_interval;
        for (auto now = Clock::now(); now < due && !other_news(); now = Clock::now()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(kLook, due - now));
            if (ctx_.screen->wait_for_change(*selected_, std::max(wait, 1ms))) return;
        }
    }

    Sent encode_main(const CapturedFrame& frame, std::int64_t capture_start, std::int64_t capture_end) {
        auto enc = ctx_.main_encoder->try_lock();
        if (!enc) return Sent::Nothing;
        if (frame_index_ % 30 == 0) (void)(**enc)->request_keyframe();
        ++frame_index_;
        auto out = (**enc)->encode(frame.pixels, frame.width, frame.height, frame.order);
        encoder_ok_ = out.has_value();
        if (!out) {
            report("H.264 Encoding failed: " + out.error().debug());
            return Sent::Nothing;
        }
        if (out->empty()) return Sent::Nothing;
        const auto encoded_at = Clock::now();
        if (capture_start) frame_timing::captured(capture_start, capture_end, frame_timing::now_us(), out->size());
        if (!ctx_.main_frames.try_send(std::move(*out))) return Sent::Dropped;
        last_frame_at_ = encoded_at;
        ++produced_;
        return Sent::Queued;
    }

    void encode_foveated(const CapturedFrame& frame) {
        if (!foveated_sent()) return;
        auto enc = ctx_.foveated_encoder->try_lock();
        if (!enc || frame.width < kFoveatedSide || frame.height < kFoveatedSide) return;
        pointer_ = current_pointer_position();
        const auto [left, top] = foveated_origin(pointer_, frame.width, frame.height);
        crop_foveated(frame, left, top, crop_);
        if (frame_index_ % 30 == 0) (void)(**enc)->request_keyframe();
        auto out = (**enc)->encode(crop_, kFoveatedSide, kFoveatedSide, frame.order);
        if (out && !out->empty()) (void)ctx_.foveated_frames.try_send(std::move(*out));
    }

    void diagnostics(std::uint32_t fps) {
        const auto now = Clock::now();
        const auto elapsed = now - window_start_;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < 2) return;
        const float t = std::chrono::duration<float>(elapsed).count();
        const float measured = static_cast<float>(produced_) / t;
        const float loops = static_cast<float>(iterations_) / t;
        const double mbps = static_cast<double>(applied_.bitrate_kbps) / 1000.0;
        const double mean_sleep = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(sleep_sum_).count()) /
                                  static_cast<double>(std::max<std::uint64_t>(iterations_, 1));
        char line[256];
        std::snprintf(line, sizeof line,
                      "[Video][DIAG] host %.1f fps（目標 %u）| 編碼 %ux%u @ %.1fMbps | 迴圈 %.0f 圈/s | 平均sleep %.0fms",
                      static_cast<double>(measured), fps, applied_.width, applied_.height, mbps,
                      static_cast<double>(loops), mean_sleep);
        report_diag(line);
        iterations_ = produced_ = 0;
        sleep_sum_ = {};
        window_start_ = now;
    }

    void report_diag(const std::string& line) {
        std::cerr << line << std::endl;
        if (ctx_.status) (void)ctx_.status->try_send(line);
    }

    void pace(Sent sent, std::chrono::milliseconds interval) {
        if (sent == Sent::Nothing) {
            std::this_thread::sleep_for(1ms);
            return;
        }
        const auto elapsed = Clock::now() - period_start_;
        const auto rest = interval - elapsed;
        const auto sleep = rest > 1ms ? std::chrono::duration_cast<Clock::duration>(rest) : Clock::duration(1ms);
        std::this_thread::sleep_for(sleep);
        const auto held = Clock::now();
        // A dropped frame's picture has not gone anywhere: the next tick captures it again.
        if (sent == Sent::Queued) hold_until_news();
        period_start_ = Clock::now();
        sleep_sum_ += sleep + (period_start_ - held);
    }

    // The warm-up's key frame and when it was captured and encoded (wall-clock us, for frame timing).
    struct Opening {
        EncodedFrame frame;
        Settings settings;
        MonitorInfo monitor;
        std::int64_t capture_start = 0, capture_end = 0, encoded = 0;
    };

    CaptureLoopContext& ctx_;
    std::optional<Opening> opening_;
    bool encoder_ok_ = true;
    std::uint32_t current_index_ = 0;
    std::vector<MonitorInfo> monitors_;
    std::optional<MonitorInfo> selected_;
    std::vector<std::uint8_t> crop_;  // the foveated picture, kept for the next frame
    Settings applied_;
    std::uint64_t frame_index_ = 0;
    PointerPoint pointer_ = current_pointer_position();  // where the last foveated crop was taken
    Clock::time_point last_frame_at_{};
    std::uint64_t iterations_ = 0, produced_ = 0;
    Clock::duration sleep_sum_{};
    Clock::time_point window_start_, period_start_;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_to_aspect(std::uint32_t width, std::uint32_t height, double aspect) noexcept {
    const double W = at_least_two(width), H = at_least_two(height);
    const double own = W / H;
    const double a = (std::isfinite(aspect) && aspect > 0.0) ? aspect : own;
    double w, h;
    if (a < own) {
        w = a * H, h = H;
    } else {
        w = W, h = W / a;
    }
    return {even_at_least_two(clamp_to_u32(w)), even_at_least_two(clamp_to_u32(h))};
}

std::pair<std::uint32_t, std::uint32_t> clamp_to_monitor(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t monitor_width, std::uint32_t monitor_height) noexcept {
    return {even_at_least_two(std::min(width, at_least_two(monitor_width))),
            even_at_least_two(std::min(height, at_least_two(monitor_height)))};
}

std::pair<std::uint32_t, std::uint32_t> capture_target_size(std::uint32_t width, std::uint32_t height,
                                                            const MonitorRect& region) noexcept {
    if (region.width == 0 || region.height == 0) return {width, height};
    const auto [fw, fh] = fit_to_aspect(width, height, double(region.width) / double(region.height));
    return clamp_to_monitor(fw, fh, region.width, region.height);
}

std::pair<std::uint32_t, std::chrono::milliseconds> paced_rate(std::uint32_t fps) noexcept {
    const std::uint32_t f = std::clamp(fps, 1u, 30u);
    return {f, std::chrono::milliseconds(1000 / f)};
}

std::pair<std::uint32_t, std::uint32_t> foveated_origin(PointerPoint pointer, std::uint32_t sw, std::uint32_t sh) noexcept {
    const std::int64_t cx = saturate_i32(pointer.x * static_cast<float>(sw));
    const std::int64_t cy = saturate_i32(pointer.y * static_cast<float>(sh));
    const std::int64_t left = std::min<std::int64_t>(std::max<std::int64_t>(cx - 200, 0), std::int64_t{sw} - kFoveatedSide);
    const std::int64_t top = std::min<std::int64_t>(std::max<std::int64_t>(cy - 200, 0), std::int64_t{sh} - kFoveatedSide);
    return {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top)};
}

void crop_foveated(const CapturedFrame& frame, std::uint32_t left, std::uint32_t top, std::vector<std::uint8_t>& out) {
    constexpr std::size_t row_bytes = std::size_t{kFoveatedSide} * 4;
    out.resize(row_bytes * kFoveatedSide);
    std::uint32_t r = 0;
    for (; r < kFoveatedSide; ++r) {
        const std::size_t from = (std::size_t{top + r} * frame.width + left) * 4;
        if (from + row_bytes > frame.pixels.size()) break;  // short picture: the rest is zero
        std::memcpy(out.data() + r * row_bytes, frame.pixels.data() + from, row_bytes);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(r * row_bytes), out.end(), std::uint8_t{0});
}

void SpareCapture::keep(std::unique_ptr<VideoEncoder> encoder, std::unique_ptr<ScreenCapture> screen) {
    std::lock_guard lock(m_);
    if (!encoder_) encoder_ = std::move(encoder);
    if (!screen_) screen_ = std::move(screen);
}

std::unique_ptr<VideoEncoder> SpareCapture::take_encoder() {
    std::lock_guard lock(m_);
    return std::move(encoder_);
}

std::unique_ptr<ScreenCapture> SpareCapture::take_screen() {
    std::lock_guard lock(m_);
    return std::move(screen_);
}

void capture_loop(CaptureLoopContext context) {
    Loop(context).run();
}

}  // namespace ovra
