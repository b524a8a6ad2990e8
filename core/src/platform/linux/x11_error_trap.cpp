/*
 * Keeps X protocol errors in one process-wide list until someone claims them. Xlib calls the
 * handler on whichever thread reads the error, so a mutex guards the list.
 */
#include "platform/linux/x11_error_trap.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace ovra::platform {
namespace {

std::mutex errors_mutex;
std::vector<std::pair<Display*, int>> errors;  // first unclaimed error per display

int record(Display* display, XErrorEvent* e) {
    std::lock_guard lock(errors_mutex);
    auto it = std::ranges::find(errors, display, &std::pair<Display*, int>::first);
    // Later errors are dropped until the entry is claimed: codes 8, then 9, leave 8.
    if (it == errors.end()) errors.emplace_back(display, e->error_code);
    return 0;
}

}  // namespace

void install_x11_error_trap() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to precede other Xlib calls.
        XInitThreads();
        XSetErrorHandler(record);
    });
}

int take_x11_error(Display* display) {
    std::lock_guard lock(errors_mutex);
    auto it = std::ranges::find(errors, display, &std::pair<Display*, int>::first);
    if (it == errors.end()) return 0;
    const int code = it->second;
    errors.erase(it);
    return code;
}

}  // namespace ovra::platform
