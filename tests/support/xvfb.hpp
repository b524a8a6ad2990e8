// A private X server for one test (Xvfb on a free display number), so that clipboard owners and
// screen-saver state never meet other tests sharing the session's display. It does not reset when its
// last client leaves (that would also reset the screen saver). Stopped by its process id.
#pragma once

#include "support/tied_process.hpp"

#include <poll.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace ovra::test {

class PrivateXvfb {
public:
    // `more`: further arguments of the server (e.g. "-fbdir", a folder: its framebuffer in a file there).
    explicit PrivateXvfb(const char* screen = "1280x800x24", std::vector<std::string> more = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), more.begin(), more.end());
        pid_ = spawn_tied(std::move(args), fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", or empty when the server could not be started.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ovra::test
