// Screen changes for the glass-to-glass benchmark, made over one X connection kept open so that a
// change costs a request and not a process start. Reads commands on standard input and answers each
// with "ok" once the server has done it:
//   root RRGGBB   the root window's background becomes the colour (what xsetroot -solid does)
//   rect RRGGBB   a window of its own (override-redirect, above everything, at the geometry given as
//                 arguments) is repainted in the colour
//   bench_session_paint <x> <y> <width> <height>      (DISPLAY names the X server)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_session_paint x y width height\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    Window box = 0;
    std::string command, colour;
    while (std::cin >> command >> colour) {
        const unsigned long pixel = std::strtoul(colour.c_str(), nullptr, 16);
        if (command == "root") {
            XSetWindowBackground(d, root, pixel);
            XClearWindow(d, root);
        } else if (command == "rect") {
            if (!box) {
                XSetWindowAttributes a{};
                a.override_redirect = True;
                a.background_pixel = pixel;
                box = XCreateWindow(d, root, std::atoi(argv[1]), std::atoi(argv[2]), unsigned(std::atoi(argv[3])),
                                    unsigned(std::atoi(argv[4])), 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixel, &a);
                XMapRaised(d, box);
            } else {
                XSetWindowBackground(d, box, pixel);
                XClearWindow(d, box);
            }
        } else {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            continue;
        }
        XSync(d, False);
        std::cout << "ok" << std::endl;
    }
    XCloseDisplay(d);
}
