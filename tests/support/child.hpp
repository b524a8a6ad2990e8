// Runs a piece of a test in a forked child and brings its text result back. For work that must not
// leave state in the test process (another session bus, another network namespace). Call it from a
// test process that has not started threads.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace ovra::test {

// body() runs in the child; `finished` tells whether the child got to the end.
struct ChildResult {
    bool finished = false;
    std::string output;
};

inline ChildResult in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = body();
        const char* p = text.data();
        std::size_t left = text.size();
        while (left) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

}  // namespace ovra::test
