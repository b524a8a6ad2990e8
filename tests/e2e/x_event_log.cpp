// A test window for end-to-end input tests: one override-redirect window over the whole root window
// that holds the keyboard focus and prints every pointer and key event it receives as one JSON line
// on standard output (flushed at once), stamped with the wall clock in microseconds when it was read:
//   {"t":..,"ev":"motion"|"press"|"release"|"key"|"keyup","x":..,"y":..,"button":..,"keycode":..,
//    "keysym":"name","char":"text","state":..}
// Keys are looked up in the keyboard map as it stands when the event is read (the map is fetched
// again at every mapping change, since the host binds spare keycodes to type text). It prints
// "ready" once the window is mapped and focused, and ends on SIGTERM or when its display closes.
// SIGUSR1 asks which keys are down: it prints the events received before the answer, then
//   {"t":..,"ev":"keymap","down":[keycode,...]}
// Usage: x_event_log   (DISPLAY names the display)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/utf8.hpp"

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t keymap_requested = 0;

long long now_us() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The character a keysym types: Unicode keysyms and printable Latin-1; nothing for other keys.
std::string keysym_text(KeySym ks) {
    std::string out;
    if (ks >= 0x01000100 && ks <= 0x0110FFFF) ovra::append_utf8(out, static_cast<char32_t>(ks - 0x01000000));
    else if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) ovra::append_utf8(out, static_cast<char32_t>(ks));
    return out;
}

std::string json_string(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_key(XKeyEvent& e, const char* kind, long long t) {
    KeySym ks = NoSymbol;
    char ignored[32];
    XLookupString(&e, ignored, sizeof ignored, &ks, nullptr);
    const char* name = ks == NoSymbol ? nullptr : XKeysymToString(ks);
    std::printf("{\"t\":%lld,\"ev\":\"%s\",\"keycode\":%u,\"keysym\":%s,\"char\":%s,\"state\":%u}\n", t, kind, e.keycode,
                json_string(name ? name : "").c_str(), json_string(keysym_text(ks)).c_str(), e.state);
}

void print_event(XEvent& ev) {
    const long long t = now_us();
    switch (ev.type) {
        case MotionNotify:
            std::printf("{\"t\":%lld,\"ev\":\"motion\",\"x\":%d,\"y\":%d,\"state\":%u}\n", t, ev.xmotion.x_root,
                        ev.xmotion.y_root, ev.xmotion.state);
            break;
        case ButtonPress:
        case ButtonRelease:
            std::printf("{\"t\":%lld,\"ev\":\"%s\",\"x\":%d,\"y\":%d,\"button\":%u,\"state\":%u}\n", t,
                        ev.type == ButtonPress ? "press" : "release", ev.xbutton.x_root, ev.xbutton.y_root,
                        ev.xbutton.button, ev.xbutton.state);
            break;
        case KeyPress:
            print_key(ev.xkey, "key", t);
            break;
        case KeyRelease:
            print_key(ev.xkey, "keyup", t);
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            break;
        default:
            break;
    }
}

// The keys down now. The events the server sent before its answer are read with it: they are printed
// first, so that every event before the keymap line happened before it.
void print_keymap(Display* dpy) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (int n = XEventsQueued(dpy, QueuedAlready); n > 0; --n) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        print_event(ev);
    }
    std::string down;
    for (unsigned kc = 0; kc < 256; ++kc) {
        if (!((keys[kc / 8] >> (kc % 8)) & 1)) continue;
        if (!down.empty()) down += ',';
        down += std::to_string(kc);
    }
    std::printf("{\"t\":%lld,\"ev\":\"keymap\",\"down\":[%s]}\n", now_us(), down.c_str());
}

}  // namespace

int main() {
    signal(SIGTERM, [](int) { stop_requested = 1; });
    signal(SIGINT, [](int) { stop_requested = 1; });
    signal(SIGUSR1, [](int) { keymap_requested = 1; });
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "x_event_log: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x2a9d8f;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen),
                                     0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);

    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    while (!stop_requested) {
        if (keymap_requested) {
            keymap_requested = 0;
            print_keymap(dpy);
            std::fflush(stdout);
            continue;
        }
        if (XPending(dpy) == 0) {
            if (poll(&pfd, 1, 200) < 0 && !stop_requested) continue;
            if (pfd.revents & (POLLHUP | POLLERR)) break;
            if (XPending(dpy) == 0) continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        print_event(ev);
        std::fflush(stdout);
    }
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}
