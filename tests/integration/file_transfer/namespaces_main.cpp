// Test main of the file-transfer end-to-end tests: before anything starts a thread, the process moves
// into a network namespace of its own (loopback only, so ICE can reach nothing but this process) and a
// mount namespace of its own (for the small file systems of the full-disk tests). Without namespaces
// (a kernel or container that forbids them) every test is skipped, saying why.
#include "namespaces.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace ovra::test {

namespace {

bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out);
}

bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return ok;
}

std::string enter() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("namespaces are not available here: ") + std::strerror(errno);
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    if (!loopback_up()) return "cannot bring loopback up";
    return {};
}

std::string& why_not() {
    static std::string text;
    return text;
}

}  // namespace

const std::string& namespaces_unavailable() { return why_not(); }

}  // namespace ovra::test

int main(int argc, char** argv) {
    ovra::test::why_not() = ovra::test::enter();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
