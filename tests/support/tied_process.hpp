// Starts a helper program (Xvfb, dbus-daemon) for a test: stdout and stderr go to /dev/null, an
// optional pipe end becomes its fd 3, and the kernel stops it (SIGTERM) if the test process dies
// before it could stop it itself. Call it from the test's main thread (the tie is to the calling
// thread).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ovra::test {

inline pid_t spawn_tied(std::vector<std::string> args, int fd3 = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (fd3 == 3)
        ::fcntl(3, F_SETFD, 0);  // keep it across exec
    else if (fd3 >= 0)
        ::dup2(fd3, 3);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace ovra::test
