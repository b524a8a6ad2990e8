// Real components a test needs. CI (CI=true) provides the X server, the sound server, the session bus
// with an unlocked keyring, Chromium, network namespaces and every tool scripts/install-deps installs:
// there a missing one fails the test with the reason, so a green run has touched them all. Elsewhere
// the test skips, saying what is missing. Only what the CI machines lack (uhid, a display driver) may
// skip in CI too, with a plain GTEST_SKIP naming it.
//     OVRA_REQUIRE(!x.display().empty(), "Xvfb is not available");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace ovra::test {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace ovra::test

// `why` (anything that streams) is evaluated only when the component is missing. Usable in a test
// body and in SetUp.
#define OVRA_REQUIRE(available, why)                                  \
    do {                                                              \
        if (available) break;                                         \
        if (::ovra::test::in_ci()) {                                  \
            FAIL() << "missing although CI provides it: " << why;     \
        } else {                                                      \
            GTEST_SKIP() << why;                                      \
        }                                                             \
    } while (false)
