// Full motion for the video benchmarks: a process that repaints the whole root window of
// the X display with fresh noise over a gradient about 30 times a second, until it is killed.
#pragma once

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace ovra::bench {

// Paints in the calling process, for ever.
[[noreturn]] inline void paint_motion(unsigned w, unsigned h) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) _exit(1);
    const int s = DefaultScreen(d);
    std::vector<char> px(std::size_t(w) * h * 4);
    XImage* img = XCreateImage(d, DefaultVisual(d, s), unsigned(DefaultDepth(d, s)), ZPixmap, 0, px.data(), w, h, 32, 0);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    std::mt19937 rng(3);
    for (;;) {
        const auto t = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < px.size(); i += 64) px[i] = char(rng());  // moving speckle over a gradient
        for (unsigned y = 0; y < h; y += 8) px[(std::size_t(y) * w + (rng() % w)) * 4 + 1] = char(rng());
        XPutImage(d, DefaultRootWindow(d), gc, img, 0, 0, 0, 0, w, h);
        XSync(d, False);
        std::this_thread::sleep_until(t + std::chrono::milliseconds(33));
    }
}

// Paints in a child process; returns its id.
inline pid_t start_motion(unsigned w, unsigned h) {
    const pid_t pid = fork();
    if (pid == 0) paint_motion(w, h);
    return pid;
}

}  // namespace ovra::bench
