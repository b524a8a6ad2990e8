// X11 back-end of ScreenCapture: a display connection of its own, monitors from RandR 1.5 (the whole
// root when RandR lists none), pictures through a MIT-SHM image of the monitor's size (XGetImage when
// the server has no MIT-SHM), changes from a DAMAGE object on the root window (any change on the root
// counts for every monitor; without the extension every wait reports a change). Some drawing reaches
// the screen without a damage notice (direct rendering that bypasses the server's drawing code): a
// picture taken with no notice since the last one is compared with the last one, and when it differs
// the facility stops trusting damage for good and every wait reports a change (the loop then captures
// at its frame rate). X errors never end the process: protocol errors are recorded and turn into
// error texts; a lost connection is reported and reopened on the next call.
#include "platform/screen_capture.hpp"

#include "platform/linux/x11_error_trap.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovra {

namespace {

thread_local bool connection_lost = false;

void note_lost_connection(Display*, void*) { connection_lost = true; }

// X11 has one scale for the whole desktop: the "Xft.dpi" resource over 96 dpi (1 when unset).
double desktop_scale(Display* d) {
    const char* resources = XResourceManagerString(d);
    if (!resources) return 1.0;
    const std::string_view all(resources);
    constexpr std::string_view key = "Xft.dpi:";
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view line = all.substr(at, end - at);
        if (line.starts_with(key)) {
            const double dpi = std::strtod(std::string(line.substr(key.size())).c_str(), nullptr);
            return dpi > 0 && std::isfinite(dpi) ? dpi / 96.0 : 1.0;
        }
        at = end + 1;
    }
    return 1.0;
}

// A hash of a picture's bytes, to tell whether it changed. Four independent lanes keep the multiplies
// apart; it runs only on a still screen (once per picture).
std::uint64_t picture_hash(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t lane[4] = {1, 2, 3, 4};
    std::size_t at = 0;
    for (; at + 32 <= bytes.size(); at += 32) {
        for (int i = 0; i < 4; ++i) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + at + 8 * i, 8);
            lane[i] = (lane[i] ^ w) * k;
            lane[i] ^= lane[i] >> 29;
        }
    }
    std::uint64_t h = bytes.size();
    for (; at < bytes.size(); ++at) h = (h ^ bytes[at]) * k;
    for (auto l : lane) h = (h ^ l) * k;
    return h;
}

struct DisplayCloser {
    void operator()(Display* d) const noexcept { XCloseDisplay(d); }
};

class X11ScreenCapture final : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::unique_ptr<Display, DisplayCloser> dpy) : dpy_(std::move(dpy)) { setup(); }
    ~X11ScreenCapture() override { release_image(); }

    TextResult<std::vector<MonitorInfo>> monitors() override {
        if (auto r = ensure_connection(); !r) return std::unexpected(r.error());
        Display* d = dpy_.get();
        const Window root = DefaultRootWindow(d);
        std::vector<MonitorInfo> out;
        const double scale = desktop_scale(d);
        int ev = 0, err = 0, major = 0, minor = 0;
        if (XRRQueryExtension(d, &ev, &err) && XRRQueryVersion(d, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5))) {
            int n = 0;
            XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &n);
            for (int i = 0; list && i < n; ++i) {
                MonitorInfo m;
                if (char* name = list[i].name ? XGetAtomName(d, list[i].name) : nullptr) {
                    m.name = name;
                    XFree(name);
                }
                m.left = list[i].x, m.top = list[i].y;
                m.width = static_cast<std::uint32_t>(std::max(0, list[i].width));
                m.height = static_cast<std::uint32_t>(std::max(0, list[i].height));
                m.primary = list[i].primary != 0;
                m.scale_factor = scale;
                out.push_back(std::move(m));
            }
            if (list) XRRFreeMonitors(list);
        }
        if (out.empty()) {
            const int screen = DefaultScreen(d);
            out.push_back({"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                           static_cast<std::uint32_t>(DisplayHeight(d, screen)), true, scale});
        }
        if (connection_lost) return std::unexpected(lost());
        return out;
    }

    TextResult<CapturedFrame> capture(const MonitorInfo& m) override {
        if (auto r = ensure_connection(); !r) return std::unexpected(r.error());
        Display* d = dpy_.get();
        const int screen = DefaultScreen(d);
        // Keep the rectangle inside the root: a part past its edge is a protocol error.
        const int root_w = DisplayWidth(d, screen), root_h = DisplayHeight(d, screen);
        const int x = std::clamp(m.left, 0, root_w), y = std::clamp(m.top, 0, root_h);
        const int w = std::min<int>(static_cast<int>(std::min<std::uint32_t>(m.width, 1u << 15)), root_w - x);
        const int h = std::min<int>(static_cast<int>(std::min<std::uint32_t>(m.height, 1u << 15)), root_h - y);
        if (w <= 0 || h <= 0) return std::unexpected(std::string("monitor lies outside the screen"));

        (void)platform::take_x11_error(d);
        // Whether anything was reported since the last picture: notices read before, and notices of
        // changes before this picture that come with its reply (read below).
        if (damage_) take_damage_events();
        const bool reported = changed_;
        const unsigned long previous_subtract = subtract_serial_;
        const bool comparable = last_hash_.has_value() && last_rect_ == std::array{x, y, w, h};
        const std::uint64_t previous_hash = last_hash_.value_or(0);
        last_hash_.reset();
        last_frame_ = {};
        if (damage_) {
            // What changes from here on is news; notices the server sent before are not.
            subtract_serial_ = NextRequest(d);
            XDamageSubtract(d, damage_, None, None);
        }
        changed_ = false;
        XImage* img = nullptr;
        if (use_shm_) {
            if (auto r = ensure_shm_image(w, h); !r) return std::unexpected(r.error());
            if (!XShmGetImage(d, DefaultRootWindow(d), shm_image_, x, y, AllPlanes))
                return std::unexpected(failure("XShmGetImage failed"));
            img = shm_image_;
        } else {
            if (plain_image_) XDestroyImage(plain_image_);
            plain_image_ = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                     AllPlanes, ZPixmap);
            if (!plain_image_) return std::unexpected(failure("XGetImage failed"));
            img = plain_image_;
        }
        if (connection_lost) return std::unexpected(lost());
        if (img->bits_per_pixel != 32) return std::unexpected(std::string("unsupported pixel depth ") + std::to_string(img->bits_per_pixel));
        PixelOrder order;
        if (img->red_mask == 0xff0000 && img->green_mask == 0xff00 && img->blue_mask == 0xff && img->byte_order == LSBFirst)
            order = PixelOrder::Bgrx;
        else if (img->red_mask == 0xff && img->green_mask == 0xff00 && img->blue_mask == 0xff0000 && img->byte_order == LSBFirst)
            order = PixelOrder::Rgba;
        else
            return std::unexpected(std::string("unsupported pixel layout"));

        const std::size_t row = std::size_t(w) * 4;
        const auto* bits = reinterpret_cast<const std::uint8_t*>(img->data);
        CapturedFrame frame{{bits, row * h}, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), order};
        if (static_cast<std::size_t>(img->bytes_per_line) != row) {
            packed_.resize(row * h);  // rows padded by the server: pack them
            for (int r = 0; r < h; ++r) std::memcpy(packed_.data() + row * r, bits + std::size_t(img->bytes_per_line) * r, row);
            frame.pixels = packed_;
        }
        const bool late = damage_ && take_damage_events(previous_subtract);
        last_frame_ = frame.pixels;
        last_rect_ = {x, y, w, h};
        if (damage_ && !periodic_ && comparable && !reported && !late) {
            // Nothing was reported since the last picture: it must not have changed.
            const std::uint64_t now = picture_hash(frame.pixels);
            if (now != previous_hash) {
                periodic_ = true;
                std::fputs("[Video] The screen changed without a damage notice; from now on it is captured at the frame rate\n",
                           stderr);
                std::fflush(stderr);
            }
            last_hash_ = now;
        }
        return frame;
    }

    bool wait_for_change(const MonitorInfo&, std::chrono::milliseconds timeout) override {
        if (!dpy_ || connection_lost || !damage_ || periodic_) return true;
        Display* d = dpy_.get();
        take_damage_events();
        // A still screen so far: the next picture is compared with this one.
        if (!changed_ && !last_hash_ && !last_frame_.empty()) last_hash_ = picture_hash(last_frame_);
        if (!changed_ && timeout.count() > 0) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 60'000))) > 0)
                take_damage_events();
        }
        return changed_ || connection_lost;
    }

private:
    void setup() {
        connection_lost = false;
        XSetIOErrorExitHandler(dpy_.get(), note_lost_connection, nullptr);
        use_shm_ = XShmQueryExtension(dpy_.get());
        int error_base = 0;
        damage_ = 0;
        if (XDamageQueryExtension(dpy_.get(), &damage_event_, &error_base))
            damage_ = XDamageCreate(dpy_.get(), DefaultRootWindow(dpy_.get()), XDamageReportNonEmpty);
        changed_ = true;
        last_hash_.reset();
        last_frame_ = {};
    }

    // Reads what the server has sent without blocking; a damage notice after the last subtract marks
    // a change. True when a notice came from between `since` and that subtract.
    bool take_damage_events(unsigned long since = 0) {
        Display* d = dpy_.get();
        bool earlier = false;
        while (!connection_lost && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != damage_event_ + XDamageNotify) continue;
            if (event.xany.serial >= subtract_serial_) changed_ = true;
            else if (event.xany.serial >= since) earlier = true;
        }
        return earlier;
    }

    std::string lost() {
        release_image(false);
        dpy_.release();  // the library has given the connection up; closing it again is unsafe
        return "connection to the X server lost";
    }

    std::string failure(const std::string& what) { return failure(what, platform::take_x11_error(dpy_.get())); }
    std::string failure(const std::string& what, int code) {
        if (!code) return what;
        char text[128] = {};
        XGetErrorText(dpy_.get(), code, text, sizeof text);
        return what + ": " + text;
    }

    TextResult<> ensure_connection() {
        if (dpy_ && !connection_lost) return {};
        Display* d = XOpenDisplay(nullptr);
        if (!d) return std::unexpected(std::string("cannot open the X display"));
        dpy_.reset(d);
        setup();
        return {};
    }

    TextResult<> ensure_shm_image(int w, int h) {
        if (shm_image_ && shm_image_->width == w && shm_image_->height == h) return {};
        release_image();
        Display* d = dpy_.get();
        const int screen = DefaultScreen(d);
        shm_image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                     nullptr, &shm_info_, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!shm_image_) return std::unexpected(std::string("XShmCreateImage failed"));
        shm_info_.shmid = shmget(IPC_PRIVATE, std::size_t(shm_image_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) {
            release_image();
            return std::unexpected(std::string("shmget failed: ") + std::strerror(errno));
        }
        shm_info_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
        shm_info_.readOnly = False;
        // Marked for removal at once: the segment goes away with its last attachment.
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);
        if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
            shm_info_.shmaddr = nullptr;
            release_image();
            return std::unexpected(std::string("shmat failed: ") + std::strerror(errno));
        }
        (void)platform::take_x11_error(d);
        const bool sent = XShmAttach(d, &shm_info_);
        XSync(d, False);
        if (const int code = platform::take_x11_error(d); !sent || code != 0) {
            release_image();
            use_shm_ = false;  // e.g. a server on another host: plain images from now on
            return std::unexpected(failure("XShmAttach failed", code));
        }
        attached_ = true;
        return {};
    }

    void release_image(bool talk_to_server = true) {
        if (shm_image_) {
            if (attached_ && talk_to_server && dpy_) XShmDetach(dpy_.get(), &shm_info_);
            attached_ = false;
            if (shm_info_.shmaddr) shmdt(shm_info_.shmaddr);
            shm_info_.shmaddr = nullptr;
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
        }
        if (plain_image_) {
            XDestroyImage(plain_image_);
            plain_image_ = nullptr;
        }
    }

    std::unique_ptr<Display, DisplayCloser> dpy_;
    Damage damage_ = 0;  // destroyed with the connection
    int damage_event_ = 0;
    unsigned long subtract_serial_ = 0;  // the request that last emptied the damage
    bool changed_ = true;
    // The last picture (valid until the next capture), where it was taken, and its hash once the
    // screen was found still after it.
    std::span<const std::uint8_t> last_frame_;
    std::array<int, 4> last_rect_{};
    std::optional<std::uint64_t> last_hash_;
    bool periodic_ = false;  // damage missed a change: every wait reports one
    bool use_shm_ = false;
    bool attached_ = false;
    XShmSegmentInfo shm_info_{};
    XImage* shm_image_ = nullptr;
    XImage* plain_image_ = nullptr;
    std::vector<std::uint8_t> packed_;
};

}  // namespace

TextResult<std::unique_ptr<ScreenCapture>> open_screen_capture() {
    platform::install_x11_error_trap();
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::unexpected(std::string("cannot open the X display"));
    return std::unique_ptr<ScreenCapture>(std::make_unique<X11ScreenCapture>(std::unique_ptr<Display, DisplayCloser>(d)));
}

}  // namespace ovra
