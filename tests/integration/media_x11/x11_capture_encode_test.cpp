// On a real X server: the root window painted one colour is captured through the X11 facility,
// converted and encoded, and the codec's own decoder gives the colour back at the targeted size; on a
// private one the facility tells a changed screen from a still one.
#include "media/h264_encoder.hpp"
#include "platform/screen_capture.hpp"

#include "../../support/components.hpp"
#include "../../support/h264_decode.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace ovra;

namespace {
class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        OVRA_REQUIRE(std::getenv("DISPLAY"), "no X display (DISPLAY unset); run under scripts/ci-env");
        auto opened = open_screen_capture();
        OVRA_REQUIRE(opened, "X display unusable: " << opened.error());
        screen = std::move(*opened);
    }
    void paint(const char* colour) {
        const std::string cmd = std::string("xsetroot -solid '") + colour + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::unique_ptr<ScreenCapture> screen;
};
}  // namespace

TEST_F(X11Capture, SolidRootIsCapturedEncodedAndDecodedAtTheTargetSize) {
    auto monitors = screen->monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo m = monitors->front();
    ASSERT_GE(m.width, 64u);

    paint("#ff0000");
    auto frame = screen->capture(m);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->width, m.width);
    EXPECT_EQ(frame->height, m.height);

    H264Encoder enc;
    ASSERT_TRUE(enc.init({m.width / 2, m.height / 2, 4000, 30}));
    auto first = enc.encode(frame->pixels, frame->width, frame->height, frame->order);
    ASSERT_TRUE(first) << first.error().debug();
    test::H264TestDecoder dec;
    auto pic = dec.decode(*first);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, int(m.width / 2) & ~1);
    EXPECT_EQ(pic->height, int(m.height / 2) & ~1);
    EXPECT_NEAR(pic->mean_y, 82, 2);
    EXPECT_NEAR(pic->mean_u, 90, 2);
    EXPECT_NEAR(pic->mean_v, 240, 2);

    // A new target size: the next frame is an IDR of that size in the new colour.
    paint("#0000ff");
    frame = screen->capture(m);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(enc.reconfigure(2000, 30, 320, 240));
    auto second = enc.encode(frame->pixels, frame->width, frame->height, frame->order);
    ASSERT_TRUE(second);
    EXPECT_TRUE(test::has_idr_slice(*second));
    pic = dec.decode(*second);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 320);
    EXPECT_EQ(pic->height, 240);
    EXPECT_NEAR(pic->mean_y, 41, 2);
    EXPECT_NEAR(pic->mean_u, 240, 2);
    EXPECT_NEAR(pic->mean_v, 110, 2);
}

TEST_F(X11Capture, RectanglesPastTheRootAreClampedNotFatal) {
    auto monitors = screen->monitors();
    ASSERT_TRUE(monitors);
    MonitorInfo m = monitors->front();
    m.left = static_cast<std::int32_t>(m.width) - 100;
    auto frame = screen->capture(m);  // would raise BadMatch unclamped
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->width, 100u);
    m.left = 100000;
    EXPECT_FALSE(screen->capture(m));
}

TEST(X11CaptureChanges, AStillScreenWaitsOutItsTimeAndAChangeEndsTheWait) {
    using namespace std::chrono_literals;
    test::PrivateXvfb xvfb("640x480x24");  // nothing else draws there
    OVRA_REQUIRE(!xvfb.display().empty(), "Xvfb is not available");
    const char* before = std::getenv("DISPLAY");
    const std::string previous = before ? before : "";
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    auto opened = open_screen_capture();
    Display* painter = XOpenDisplay(xvfb.display().c_str());
    if (before) ::setenv("DISPLAY", previous.c_str(), 1);
    else ::unsetenv("DISPLAY");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(painter);
    auto& screen = *opened;
    const MonitorInfo m = screen->monitors()->front();
    auto paint = [&](unsigned long pixel) {
        XSetWindowBackground(painter, DefaultRootWindow(painter), pixel);
        XClearWindow(painter, DefaultRootWindow(painter));
        XSync(painter, False);
    };

    ASSERT_TRUE(screen->capture(m));
    EXPECT_FALSE(screen->wait_for_change(m, 200ms)) << "nothing was drawn";
    paint(0xff0000);
    EXPECT_TRUE(screen->wait_for_change(m, 10s));
    EXPECT_TRUE(screen->wait_for_change(m, 0ms)) << "still changed until the next capture";
    auto frame = screen->capture(m);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(screen->wait_for_change(m, 100ms));
    paint(0x00ff00);
    EXPECT_TRUE(screen->wait_for_change(m, 10s));
    XCloseDisplay(painter);
}

// A change that reaches the screen without a damage notice (here written straight into the server's
// framebuffer file, as direct rendering paths do on some servers): the picture taken after it differs
// from the one before with nothing reported in between, and from then on every wait reports a change,
// so the capture loop takes the screen at its frame rate instead of once a second.
TEST(X11CaptureChanges, AChangeWithoutADamageNoticeTurnsTheWaitsIntoPeriodicCapture) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    test::PrivateXvfb xvfb("640x480x24", {"-fbdir", dir.path().string()});
    OVRA_REQUIRE(!xvfb.display().empty(), "Xvfb is not available");
    const char* before = std::getenv("DISPLAY");
    const std::string previous = before ? before : "";
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    auto opened = open_screen_capture();
    if (before) ::setenv("DISPLAY", previous.c_str(), 1);
    else ::unsetenv("DISPLAY");
    ASSERT_TRUE(opened) << opened.error();
    auto& screen = *opened;
    const MonitorInfo m = screen->monitors()->front();

    // The framebuffer file ends with the picture, 4 bytes a pixel, rows packed.
    const auto file = dir.path() / "Xvfb_screen0";
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << file;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::size_t picture = std::size_t(640) * 480 * 4;
    ASSERT_GE(std::size_t(st.st_size), picture);
    auto* map = static_cast<std::uint8_t*>(::mmap(nullptr, std::size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    std::uint8_t* pixels = map + (std::size_t(st.st_size) - picture);

    ASSERT_TRUE(screen->capture(m));
    EXPECT_FALSE(screen->wait_for_change(m, 200ms)) << "nothing was drawn";
    std::memset(pixels + std::size_t(640) * 4 * 100, 0xA5, std::size_t(640) * 4 * 10);  // ten rows, unseen by damage
    EXPECT_FALSE(screen->wait_for_change(m, 100ms)) << "a notice came after all";
    auto frame = screen->capture(m);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels[std::size_t(640) * 4 * 105], 0xA5) << "the capture does not see the framebuffer";
    EXPECT_TRUE(screen->wait_for_change(m, 0ms)) << "damage is still trusted";
    ASSERT_TRUE(screen->capture(m));
    EXPECT_TRUE(screen->wait_for_change(m, 0ms));
    ::munmap(map, std::size_t(st.st_size));
}
