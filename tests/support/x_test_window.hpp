// A small X client for input tests: one window at a given place that holds the keyboard focus and
// records, on a thread of its own, the buttons, keycodes and text it receives. Like the toolkits, it
// asks for the keyboard extension's map notifications, fetches the whole keyboard map when one
// arrives and looks keys up in its own copy (level 0, or 1 with shift). Also answers where the
// pointer is and which keys are down. Include it after other headers: Xlib defines macros
// such as None and Bool.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovra::test {

class XTestWindow {
public:
    XTestWindow(const std::string& display, int x, int y, unsigned w, unsigned h) {
        XInitThreads();
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask, &a);
        XDisplayKeycodes(dpy_, &min_keycode_, &max_keycode_);
        int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(dpy_, &opcode, &xkb_event_, &error_base, &major, &minor)) {
            const unsigned long mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
            XkbSelectEvents(dpy_, XkbUseCoreKbd, mask, mask);
        }
        load_keymap();
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
        XSync(dpy_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~XTestWindow() {
        if (!dpy_) return;
        stop_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
    }
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    bool ok() const { return dpy_ != nullptr; }

    struct Received {
        std::vector<unsigned> buttons;   // pressed, in order
        std::vector<unsigned> keycodes;  // pressed, in order
        std::u32string text;
    };

    Received received() {
        std::lock_guard lock(m_);
        return got_;
    }

    // Waits until `done(received)` holds (or a generous deadline passes); what was received then.
    template <class F>
    Received wait_for(F done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, deadline, [&] { return done(static_cast<const Received&>(got_)); });
        return got_;
    }
    std::u32string wait_for_text(std::size_t n) {
        return wait_for([&](const Received& r) { return r.text.size() >= n; }).text;
    }

    // The pointer's position on the root window, asked over a connection of its own.
    static std::pair<int, int> pointer(const std::string& display) {
        Display* d = XOpenDisplay(display.c_str());
        Window root_ret, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned mask;
        XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
        XCloseDisplay(d);
        return {rx, ry};
    }

    // Whether the key with this keycode is down.
    static bool key_down(const std::string& display, unsigned keycode) {
        Display* d = XOpenDisplay(display.c_str());
        char keys[32] = {};
        XQueryKeymap(d, keys);
        XCloseDisplay(d);
        return (keys[keycode / 8] >> (keycode % 8)) & 1;
    }

private:
    static char32_t code_point(KeySym ks) {
        if (ks == XK_Return) return U'\n';
        if (ks == XK_Tab) return U'\t';
        if ((ks & 0xFF000000) == 0x01000000) return static_cast<char32_t>(ks & 0x00FFFFFF);
        if (ks >= 0x20 && ks <= 0xFF) return static_cast<char32_t>(ks);
        return 0;
    }

    void load_keymap() {
        KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_keycode_), max_keycode_ - min_keycode_ + 1,
                                          &per_keycode_);
        keymap_.assign(map, map + std::size_t(max_keycode_ - min_keycode_ + 1) * per_keycode_);
        XFree(map);
    }

    void loop() {
        while (!stop_) {
            if (XPending(dpy_) == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            XEvent ev;
            XNextEvent(dpy_, &ev);
            std::lock_guard lock(m_);
            if (ev.type == MappingNotify || (xkb_event_ && ev.type == xkb_event_)) {
                load_keymap();
            } else if (ev.type == ButtonPress) {
                got_.buttons.push_back(ev.xbutton.button);
            } else if (ev.type == KeyPress) {
                got_.keycodes.push_back(ev.xkey.keycode);
                const int kc = static_cast<int>(ev.xkey.keycode);
                const int level = (ev.xkey.state & ShiftMask) ? 1 : 0;
                if (kc >= min_keycode_ && kc <= max_keycode_ && level < per_keycode_) {
                    const KeySym ks = keymap_[std::size_t(kc - min_keycode_) * per_keycode_ + level];
                    if (const char32_t c = code_point(ks)) got_.text += c;
                }
            }
            cv_.notify_all();
        }
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    Received got_;
    int min_keycode_ = 8, max_keycode_ = 255, per_keycode_ = 0;
    int xkb_event_ = 0;
    std::vector<KeySym> keymap_;
};

}  // namespace ovra::test
