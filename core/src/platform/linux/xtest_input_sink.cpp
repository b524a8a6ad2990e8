// XTest back-end of InputSink, on a display connection of its own.
// - Absolute moves: 0..65535 spans the root window (kMouseVirtualDesk) or the primary RandR monitor,
//   clamped to the root. Buttons: left 1, middle 2, right 3. The wheel clicks button 4 (away from the
//   user) or 5 for each 120 units; the remainder is carried to the next wheel record while the wheel
//   keeps its direction (a turn the other way starts from nothing).
// - Keys by scan code go through the evdev numbering (X keycode = evdev + 8); virtual-key records
//   through the US layout's scan codes, else a keysym.
// - Text: each character (UTF-16 pairs joined first) is typed with a keycode that already carries its
//   keysym when no modifier or other group is active, else with a spare keycode (one without symbols)
//   bound to the keysym for the moment. Clients fetch the changed keymap after they are notified, so
//   a binding stays until the spare is needed again (at least kRebindGuard after its last press) and
//   every binding is undone once no text has been typed for kIdleRestore.
// - Every call ends with a round trip; a protocol error makes it fail with EINVAL, a lost connection
//   with EIO (the next call reconnects).
#include "platform/input_sink.hpp"

#include "platform/keyboard_layout.hpp"
#include "platform/linux/evdev_keys.hpp"
#include "platform/linux/x11_error_trap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace ovra::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBindSettle = 2ms;    // after binding a spare keycode, before pressing it
constexpr auto kRebindGuard = 50ms;  // a spare's last press to its next binding
constexpr auto kIdleRestore = 2s;    // no text for this long: undo the bindings
constexpr std::size_t kMaxSpares = 24;

constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3, kWheelUp = 4, kWheelDown = 5;

// Keys without a scan code on the US layout that still have a key on X keyboards.
KeySym keysym_for_virtual_key(std::uint16_t vk) {
    switch (vk) {
        case 0x03: return XK_Break;
        case 0x13: return XK_Pause;
        case 0x29: return XK_Select;
        case 0x2A: return XK_Print;
        case 0x2B: return XK_Execute;
        case 0x2F: return XK_Help;
        case 0x6C: return XK_KP_Separator;
        default: return NoSymbol;
    }
}

KeySym keysym_for_code_point(char32_t cp) {
    switch (cp) {
        case 0x08: return XK_BackSpace;
        case 0x09: return XK_Tab;
        case 0x0A:
        case 0x0D: return XK_Return;
        case 0x1B: return XK_Escape;
        case 0x7F: return XK_Delete;
        default: break;
    }
    if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
    if (cp <= 0xFF) return cp;  // Latin-1 keysyms are the code points
    return 0x01000000 | cp;
}

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

class XTestInputSink final : public InputSink {
public:
    explicit XTestInputSink(std::string display) : name_(std::move(display)) {}
    ~XTestInputSink() override {
        if (!dpy_ || lost_) return;
        restore_spares();
        XCloseDisplay(dpy_);
    }

    SendResult send(std::span<const InputRecord> records) override {
        if (const int e = ensure(); e != 0) return {0, e};
        drain_events();
        if (any_bound() && Clock::now() - last_text_ > kIdleRestore) restore_spares();
        (void)take_x11_error(dpy_);
        for (const InputRecord& r : records) {
            if (auto* m = std::get_if<MouseRecord>(&r)) mouse(*m);
            else key(std::get<KeyboardRecord>(r));
        }
        XSync(dpy_, False);
        if (lost_) return {0, EIO};
        if (take_x11_error(dpy_) != 0) return {0, EINVAL};
        return {static_cast<std::uint32_t>(records.size()), 0};
    }

    VirtualScreen virtual_screen() override {
        if (ensure() != 0) return {};
        drain_events();
        const Rect r = root_rect();
        return {r.left, r.top, r.width, r.height};
    }

private:
    static void on_io_error(Display*, void* self) { static_cast<XTestInputSink*>(self)->lost_ = true; }

    int ensure() {
        if (dpy_ && !lost_) return 0;
        // A lost connection is given up by the library; closing it again is unsafe, so it is left.
        dpy_ = nullptr;
        lost_ = false;
        spares_.clear();
        install_x11_error_trap();
        Display* d = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
        if (!d) return ENXIO;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
            XCloseDisplay(d);
            return ENOTSUP;
        }
        XSetIOErrorExitHandler(d, on_io_error, this);
        XTestGrabControl(d, True);  // keep working while another client grabs the server
        XDisplayKeycodes(d, &min_keycode_, &max_keycode_);
        int opcode = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        xkb_ = XkbQueryExtension(d, &opcode, &event_base, &error_base, &xkb_major, &xkb_minor);
        randr_ = XRRQueryExtension(d, &randr_event_base_, &error_base);
        if (randr_) XRRSelectInput(d, DefaultRootWindow(d), RRScreenChangeNotifyMask);
        dpy_ = d;
        find_spares();
        return 0;
    }

    // Keeps the library's keymap and screen size current.
    void drain_events() {
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            else if (randr_ && ev.type == randr_event_base_ + RRScreenChangeNotify) XRRUpdateConfiguration(&ev);
        }
    }

    Rect root_rect() const {
        const int s = DefaultScreen(dpy_);
        return {0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s)};
    }

    Rect primary_rect() const {
        Rect out = root_rect();
        if (!randr_) return out;
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
        for (int i = 0; list && i < n; ++i) {
            if (list[i].primary || i == 0) out = {list[i].x, list[i].y, list[i].width, list[i].height};
            if (list[i].primary) break;
        }
        if (list) XRRFreeMonitors(list);
        return out;
    }

    void mouse(const MouseRecord& m) {
        if (m.flags & kMouseMove) {
            if (m.flags & kMouseAbsolute) {
                const Rect area = (m.flags & kMouseVirtualDesk) ? root_rect() : primary_rect();
                const Rect root = root_rect();
                auto pixel = [](std::int32_t d, int origin, int extent, int limit) {
                    const double p = origin + std::round(double(d) * double(std::max(extent - 1, 0)) / 65535.0);
                    return static_cast<int>(std::clamp(p, 0.0, double(std::max(limit - 1, 0))));
                };
                XTestFakeMotionEvent(dpy_, -1, pixel(m.dx, area.left, area.width, root.width),
                                     pixel(m.dy, area.top, area.height, root.height), CurrentTime);
            } else {
                XTestFakeRelativeMotionEvent(dpy_, m.dx, m.dy, CurrentTime);
            }
        }
        const std::pair<std::uint32_t, std::pair<unsigned, bool>> buttons[] = {
            {kMouseLeftDown, {kButtonLeft, true}},     {kMouseLeftUp, {kButtonLeft, false}},
            {kMouseRightDown, {kButtonRight, true}},   {kMouseRightUp, {kButtonRight, false}},
            {kMouseMiddleDown, {kButtonMiddle, true}}, {kMouseMiddleUp, {kButtonMiddle, false}},
        };
        for (auto [flag, action] : buttons)
            if (m.flags & flag) XTestFakeButtonEvent(dpy_, action.first, action.second, CurrentTime);
        if (m.flags & kMouseWheel) wheel(static_cast<std::int32_t>(m.mouse_data));
    }

    void wheel(std::int32_t delta) {
        // Half a notch up and then one down is one step down, not half of one.
        if ((delta > 0 && wheel_carry_ < 0) || (delta < 0 && wheel_carry_ > 0)) wheel_carry_ = 0;
        wheel_carry_ += delta;
        for (; wheel_carry_ >= kWheelDelta; wheel_carry_ -= kWheelDelta) click(kWheelUp);
        for (; wheel_carry_ <= -kWheelDelta; wheel_carry_ += kWheelDelta) click(kWheelDown);
    }

    void click(unsigned button) {
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    }

    void key(const KeyboardRecord& k) {
        const bool down = !(k.flags & kKeyUp);
        if (k.flags & kKeyUnicode) {
            if (down) type_unit(k.scan);  // the character is typed whole on its press
            return;
        }
        if (k.flags & kKeyScanCode) {
            press_evdev(evdev_key_for_scan_code(k.scan & 0xFF, k.flags & kKeyExtended), down);
        } else if (const std::uint16_t sc = virtual_key_to_scan_code(k.vk); sc != 0) {
            press_evdev(evdev_key_for_scan_code(sc & 0xFF, (sc >> 8) != 0), down);
        } else if (const KeySym ks = keysym_for_virtual_key(k.vk); ks != NoSymbol) {
            if (const KeyCode kc = XKeysymToKeycode(dpy_, ks); kc != 0) XTestFakeKeyEvent(dpy_, kc, down, CurrentTime);
        }
        // Anything else has no key here; like a scan code nobody maps, it is accepted and has no effect.
    }

    void press_evdev(std::uint16_t evdev_key, bool down) {
        const int kc = evdev_key + 8;
        if (evdev_key == 0 || kc < min_keycode_ || kc > max_keycode_) return;
        XTestFakeKeyEvent(dpy_, static_cast<unsigned>(kc), down, CurrentTime);
    }

    void type_unit(std::uint16_t unit) {
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_surrogate_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!high_surrogate_) return;  // a lone low half is no character
            cp = 0x10000 + ((char32_t(high_surrogate_) - 0xD800) << 10) + (unit - 0xDC00);
        }
        high_surrogate_ = 0;
        const bool line_feed_after_return = cp == 0x0A && last_code_point_ == 0x0D;
        last_code_point_ = cp;
        if (line_feed_after_return) return;  // CR LF is one line break
        const KeySym ks = keysym_for_code_point(cp);
        if (ks == NoSymbol) return;
        last_text_ = Clock::now();
        if (!type_with_own_key(ks)) type_with_spare(ks);
    }

    bool type_with_own_key(KeySym ks) {
        if (!xkb_) return false;
        const KeyCode kc = XKeysymToKeycode(dpy_, ks);
        if (kc == 0 || is_spare(kc)) return false;
        XkbStateRec state{};
        if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return false;
        if (state.group != 0 || (state.mods & ~Mod2Mask) != 0) return false;  // num lock alone changes nothing here
        int level = -1;
        if (XkbKeycodeToKeysym(dpy_, kc, 0, 0) == ks) level = 0;
        else if (XkbKeycodeToKeysym(dpy_, kc, 0, 1) == ks) level = 1;
        const KeyCode shift = level == 1 ? XKeysymToKeycode(dpy_, XK_Shift_L) : 0;
        if (level < 0 || (level == 1 && shift == 0)) return false;
        if (shift) XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
        return true;
    }

    struct Spare {
        KeyCode keycode = 0;
        KeySym bound = NoSymbol;
        Clock::time_point last_press{};
    };

    void find_spares() {
        int per = 0;
        const int count = max_keycode_ - min_keycode_ + 1;
        KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_keycode_), count, &per);
        for (int kc = max_keycode_; map && kc >= min_keycode_ && spares_.size() < kMaxSpares; --kc) {
            const KeySym* syms = map + std::size_t(kc - min_keycode_) * per;
            if (std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; }))
                spares_.push_back({static_cast<KeyCode>(kc)});
        }
        if (map) XFree(map);
    }

    bool is_spare(KeyCode kc) const {
        return std::ranges::any_of(spares_, [&](const Spare& s) { return s.keycode == kc; });
    }
    bool any_bound() const {
        return std::ranges::any_of(spares_, [](const Spare& s) { return s.bound != NoSymbol; });
    }

    void bind(Spare& s, KeySym ks) {
        KeySym syms[2] = {ks, ks};  // the same symbol with and without shift
        XChangeKeyboardMapping(dpy_, s.keycode, 2, syms, 1);
        XSync(dpy_, False);
        s.bound = ks;
    }

    void type_with_spare(KeySym ks) {
        if (spares_.empty()) {
            XSync(dpy_, False);
            return;
        }
        auto it = std::ranges::find(spares_, ks, &Spare::bound);
        if (it == spares_.end()) {
            Spare& s = spares_[next_spare_++ % spares_.size()];
            std::this_thread::sleep_until(s.last_press + kRebindGuard);
            bind(s, ks);
            std::this_thread::sleep_for(kBindSettle);
            it = spares_.begin() + (&s - spares_.data());
        }
        XTestFakeKeyEvent(dpy_, it->keycode, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, it->keycode, False, CurrentTime);
        XFlush(dpy_);
        it->last_press = Clock::now();
    }

    void restore_spares() {
        for (Spare& s : spares_) {
            if (s.bound == NoSymbol) continue;
            std::this_thread::sleep_until(s.last_press + kRebindGuard);
            bind(s, NoSymbol);
        }
    }

    std::string name_;
    Display* dpy_ = nullptr;
    bool lost_ = false;
    bool xkb_ = false;
    bool randr_ = false;
    int randr_event_base_ = 0;
    int min_keycode_ = 8, max_keycode_ = 255;
    std::vector<Spare> spares_;
    std::size_t next_spare_ = 0;
    std::int32_t wheel_carry_ = 0;
    std::uint16_t high_surrogate_ = 0;
    char32_t last_code_point_ = 0;
    Clock::time_point last_text_{};
};

}  // namespace

std::unique_ptr<InputSink> make_xtest_input_sink(std::string display) {
    return std::make_unique<XTestInputSink>(std::move(display));
}

}  // namespace ovra::platform
