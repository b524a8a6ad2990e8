// The host's monitor_list message from a real X server: RandR monitors in the server's order, the
// primary one marked, the desktop scale from the Xft.dpi resource.
#include "platform/screen_capture.hpp"
#include "support/components.hpp"
#include "support/xvfb.hpp"
#include "webrtc/system_control.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ovra;

namespace {

// Lays two named monitors side by side on a private Xvfb screen, sets a desktop DPI, and compares
// the whole monitor_list message with the expected JSON text. The xrandr and xrdb commands have to
// finish before the capture is opened, and run reports whether a shell command exited with 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

TEST(MonitorList, RandrMonitorsWithPrimaryAndDesktopScale) {
    test::PrivateXvfb x("1920x1080x24");
    OVRA_REQUIRE(!x.display().empty(), "Xvfb is not available");
    const std::string d = " -display " + x.display();
    // The leading * makes this monitor the primary one; the quotes keep the shell from expanding
    // it. Sizes are pixels/millimetres, and none ties the monitor to no output.
    ASSERT_TRUE(run("xrandr" + d + " --setmonitor '*ovra-left' 960/254x1080/286+0+0 none"));
    ASSERT_TRUE(run("xrandr" + d + " --setmonitor ovra-right 960/254x1080/286+960+0 none"));
    // 120 dpi over the usual 96 gives the expected scale_factor of 1.25.
    ASSERT_TRUE(run("echo 'Xft.dpi: 120' | xrdb" + d + " -merge"));
    ::setenv("DISPLAY", x.display().c_str(), 1);
    auto screen = open_screen_capture();
    ASSERT_TRUE(screen) << screen.error();
    const auto message = build_monitor_list_message(**screen);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->dump(),
              R"({"current":0,"monitors":[)"
              R"({"height":1080,"id":0,"is_primary":true,"name":"ovra-left","scale_factor":1.25,"width":960,"x":0,"y":0},)"
              R"({"height":1080,"id":1,"is_primary":false,"name":"ovra-right","scale_factor":1.25,"width":960,"x":960,"y":0},)"
              R"({"height":1080,"id":2,"is_primary":false,"name":"screen","scale_factor":1.25,"width":1920,"x":0,"y":0}],)"
              R"("type":"monitor_list"})");
}
