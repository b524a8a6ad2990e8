// Drops local files on a program's window as a file manager does: an X drag-and-drop source that
// offers the files as a text/uri-list, enters the program's main window (the largest mapped top-level
// window of the process that accepts drops), moves to its middle until the window accepts the drag,
// drops, hands over the list when asked and waits for the window to finish. No pointer moves, so the
// window need not be on top. Prints "dropped" on success; any failure ends with status 1 and a reason.
// Usage: x_file_drop <pid> <file>...   (DISPLAY names the display; files as absolute paths)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// unique_ptr skips its deleter for null, so a failed XOpenDisplay never reaches XCloseDisplay.
struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

struct FreeX {
    void operator()(unsigned char* p) const { XFree(p); }
};

// The False arguments make the server create a name it does not know yet, so a lookup does not
// depend on another program having used the name before.
struct Atoms {
    Atom aware, selection, enter, position, status, drop, finished, copy, uri_list, targets, pid;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          pid(XInternAtom(d, "_NET_WM_PID", False)) {}
};

// Reads the first 32-bit item of a window property. Any property type is taken, because the
// process ID is stored as a CARDINAL but the XdndAware version as an ATOM.
std::optional<unsigned long> cardinal(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &raw) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, FreeX> data(raw);
    if (!data || count < 1 || format != 32) return std::nullopt;
    // Xlib hands over format 32 items as longs, even where a long has 64 bits, hence the cast.
    return *reinterpret_cast<unsigned long*>(data.get());
}

struct Target {
    Window window = None;
    int x = 0, y = 0;  // its middle, on the root window
    unsigned long version = 0;
};

// Goes through the direct children of the root window and keeps the largest that passes every
// test. An 800x600 window (480000) replaces a 200x100 one (20000); of two equal areas the first
// found stays.
std::optional<Target> find_target(Display* d, const Atoms& atoms, unsigned long pid) {
    Window root_back = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &children, &n)) return std::nullopt;
    // Frees the child list on every way out; the list is null when the root has no children.
    std::unique_ptr<unsigned char, FreeX> held(reinterpret_cast<unsigned char*>(children));
    std::optional<Target> best;
    long best_area = 0;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        // A window without the property gives nullopt, which never equals a pid.
        if (cardinal(d, children[i], atoms.pid) != pid) continue;
        const auto version = cardinal(d, children[i], atoms.aware);
        const long area = static_cast<long>(a.width) * a.height;
        if (!version || area <= best_area) continue;
        best_area = area;
        // The parent is the root, so a.x and a.y are already root coordinates: a window at 100,50
        // of size 800x600 has its middle at 500,350.
        best = Target{children[i], a.x + a.width / 2, a.y + a.height / 2, *version};
    }
    return best;
}

// Percent-encodes a path into a file URL.
std::string file_url(std::string_view path) {
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Plays the source side of one XDND drag. It keeps a reference to the atoms and uses the display
// in its destructor, so both must outlive it.
class Source {
public:
    Source(Display* d, const Atoms& atoms, Target target, std::string uri_list)
        : d_(d), atoms_(atoms), target_(target), uri_list_(std::move(uri_list)) {
        // Never mapped: it only owns the selection and gives the target an address to reply to.
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        // The target fetches the list through this selection, so ownership has to be in place
        // before the drag starts.
        XSetSelectionOwner(d, atoms.selection, window_, CurrentTime);
    }
    ~Source() { XDestroyWindow(d_, window_); }

    bool run() {
        // The top byte of the second word is the protocol version, at most 5 and no higher than
        // the target's: version 5 gives 0x05000000. Its low bit stays 0, which says that the
        // offered types all fit in the three words that follow.
        send(atoms_.enter, {static_cast<long>(window_), static_cast<long>(std::min(target_.version, 5ul) << 24),
                            static_cast<long>(atoms_.uri_list), 0, 0});
        // The page accepts the drag only once its own drag-over handler has run: move until it does.
        bool accepted = false;
        for (auto until = Clock::now() + 15s; !accepted && Clock::now() < until;) {
            // The third word packs the root position, x in the high 16 bits and y in the low:
            // 500,350 gives 32768350.
            send(atoms_.position, {static_cast<long>(window_), 0, (target_.x << 16) | target_.y, CurrentTime,
                                   static_cast<long>(atoms_.copy)});
            // Bit 0 of the status flags means the drop would be accepted. Silence for 200 ms
            // counts as a refusal, and the next round sends the position again.
            accepted = wait_for(atoms_.status, 200ms).value_or(0) & 1;
        }
        if (!accepted) return fail("the window never accepted the drag");
        send(atoms_.drop, {static_cast<long>(window_), 0, CurrentTime, 0, 0});
        // The list is handed over during this wait, since wait_for() answers selection requests.
        if (!wait_for(atoms_.finished, 20s)) return fail("the window never finished the drop");
        return true;
    }

private:
    bool fail(const char* why) {
        std::fprintf(stderr, "x_file_drop: %s\n", why);
        return false;
    }

    void send(Atom type, std::vector<long> l) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target_.window;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        // A client message of format 32 holds five longs; words not given stay zero from the
        // initialiser.
        for (std::size_t i = 0; i < l.size() && i < 5; ++i) ev.xclient.data.l[i] = l[i];
        XSendEvent(d_, target_.window, False, NoEventMask, &ev);
        XFlush(d_);
    }

    // Handles the window's requests for the list meanwhile; gives the first word of the awaited
    // message, or nullopt when it did not come in time.
    std::optional<long> wait_for(Atom type, Clock::duration limit) {
        // A fixed deadline, so unrelated events cannot stretch the wait.
        const auto until = Clock::now() + limit;
        while (true) {
            // Empties Xlib's own queue before polling: events already read from the socket would
            // not wake poll(). Client messages of other types are dropped here.
            while (XPending(d_) > 0) {
                XEvent ev{};
                XNextEvent(d_, &ev);
                if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
                // Word 0 names the target window, so the flags are in word 1.
                if (ev.type == ClientMessage && ev.xclient.message_type == type) return ev.xclient.data.l[1];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    // Replies to each request, also to one it cannot serve, since the requestor waits for a
    // SelectionNotify. The data goes into the requestor's property before the notification, which
    // tells it to read there.
    void answer(const XSelectionRequestEvent& req) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = req.property;
        if (req.target == atoms_.uri_list) {
            XChangeProperty(d_, req.requestor, req.property, atoms_.uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uri_list_.data()), static_cast<int>(uri_list_.size()));
        } else if (req.target == atoms_.targets) {
            // Format 32 data is passed as an array of longs, which Atom matches in size.
            const Atom offered[] = {atoms_.targets, atoms_.uri_list};
            XChangeProperty(d_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        } else {
            // A property of None tells the requestor that this type is refused.
            reply.xselection.property = None;
        }
        XSendEvent(d_, req.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    Display* d_;
    const Atoms& atoms_;
    Target target_;
    std::string uri_list_;
    Window window_ = None;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: x_file_drop <pid> <file>...\n", stderr);
        return 2;
    }
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("x_file_drop: no display\n", stderr);
        return 1;
    }
    const Atoms atoms(display.get());
    const auto target = find_target(display.get(), atoms, std::stoul(argv[1]));
    if (!target) {
        std::fprintf(stderr, "x_file_drop: no window of process %s accepts drops\n", argv[1]);
        return 1;
    }
    std::string list;
    for (int i = 2; i < argc; ++i) list += file_url(argv[i]) + "\r\n";
    // Declared last, so it is destroyed first, while the atoms and the display connection still
    // exist.
    Source source(display.get(), atoms, *target, std::move(list));
    if (!source.run()) return 1;
    std::puts("dropped");
    return 0;
}
