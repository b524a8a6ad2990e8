// Test main of the file-transfer end-to-end tests: before anything starts a thread, the process moves
// into a network namespace of its own (loopback only, so ICE can reach nothing but this process) and a
// mount namespace of its own (for the small file systems of the full-disk test). Without namespaces
// (a kernel or container that forbids them) every test is skipped, saying why (in CI it fails).
#include "namespaces.hpp"
#include "support/private_namespaces.hpp"

#include <gtest/gtest.h>

namespace ovra::test {

namespace {
std::string& why_not() {
    static std::string text;
    return text;
}
}  // namespace

const std::string& namespaces_unavailable() { return why_not(); }

}  // namespace ovra::test

int main(int argc, char** argv) {
    ovra::test::why_not() = ovra::test::enter_private_namespaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
