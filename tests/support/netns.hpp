// Runs a piece of a test in a child process inside a network namespace of its own, so that addresses,
// links and broadcasts never touch the machine's real network. The setup lines run with /bin/sh in
// the namespace first (`ip ...`); the body's text result comes back to the parent.
#pragma once

#include "support/child.hpp"
#include "support/components.hpp"

#include <sched.h>

#include <cstdlib>
#include <fstream>

namespace ovra::test {

struct NetnsResult {
    bool entered = false;   // false: namespaces are not available here
    bool setup_ok = false;
    std::string output;     // the body's text, or the reason the setup failed
};

inline bool enter_network_namespace() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    // Not privileged: a user namespace of our own makes us root inside it.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return true;
}

inline NetnsResult in_network_namespace(const std::string& setup, const std::function<std::string()>& body) {
    auto child = in_child([&]() -> std::string {
        if (!enter_network_namespace()) return "N";
        std::string script = "exec >/dev/null 2>&1; set -e; " + setup;
        if (!setup.empty() && std::system(script.c_str()) != 0) return "Ssetup failed: " + setup;
        return "O" + body();
    });
    NetnsResult r;
    if (!child.finished || child.output.empty() || child.output[0] == 'N') return r;
    r.entered = true;
    r.setup_ok = child.output[0] == 'O';
    r.output = child.output.substr(1);
    return r;
}

}  // namespace ovra::test

// Runs body in a namespace into `var`; when namespaces are unavailable the test skips (fails in CI),
// and it stops when the setup failed.
#define OVRA_IN_NETNS(var, setup, body)                                           \
    auto var = ::ovra::test::in_network_namespace(setup, body);                    \
    OVRA_REQUIRE(var.entered, "network namespaces are not available here");        \
    ASSERT_TRUE(var.setup_ok) << var.output
