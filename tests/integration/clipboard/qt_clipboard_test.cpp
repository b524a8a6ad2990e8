// The clipboard port against a real X server and another X client (xclip): text written through the
// port is read back byte for byte by xclip and the other way round; only an image, or no owner at
// all, makes a read fail. The test's main thread plays the GUI thread.
#include "clipboard/qt_clipboard_port.hpp"
#include "support/components.hpp"
#include "support/gui_loop_app.hpp"
#include "support/shell_output.hpp"
#include "support/xvfb.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace ovra {
namespace {

using test::GuiLoopApp;
using test::pump;

std::string run_command(std::string command) {
    return pump(std::async(std::launch::async, [command] { return test::shell_output(command); }));
}

// xclip stays in the background as the selection owner; its output must not hold our pipe. Returns
// once our GUI loop has been told of the new owner, as a running program would have been by then.
void xclip_in(const std::string& file, const std::string& target = "") {
    bool changed = false;
    auto connection = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] { changed = true; });
    std::string cmd = "xclip -selection clipboard " + (target.empty() ? "" : "-t " + target + " ") + "-i " + file +
                      " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!changed && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(connection);
    EXPECT_TRUE(changed) << "no clipboard change seen after " << cmd;
}

TEST(QtClipboard, RoundTripsWithAnotherXClient) {
    OVRA_REQUIRE(std::system("command -v xclip >/dev/null 2>&1") == 0, "xclip is not installed");
    test::PrivateXvfb x;
    OVRA_REQUIRE(!x.display().empty(), "Xvfb is not available");
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "qt_clipboard_test";
    char* argv[] = {name, nullptr};
    QGuiApplication qt(argc, argv);
    GuiLoopApp app;
    QtClipboardPort port(app);
    auto read = [&] { return pump(asio::co_spawn(app.runtime().executor(), port.read_text(), asio::use_future)); };
    auto write = [&](std::string t) {
        return pump(asio::co_spawn(app.runtime().executor(), port.write_text(std::move(t)), asio::use_future));
    };

    EXPECT_EQ(read(), std::unexpected(std::string(kClipboardNoText))) << "no owner yet";

    const std::string text = "héllo\n第二行\r\nend \"q\"\t🙂";
    ASSERT_TRUE(write(text));
    EXPECT_EQ(run_command("xclip -selection clipboard -o"), text);
    EXPECT_EQ(read(), text);

    char path[] = "/tmp/ovra-clip-XXXXXX";
    int fd = ::mkstemp(path);
    const std::string from_xclip = "from xclip: ü € 🙂\nline 2\r\n";
    ASSERT_EQ(::write(fd, from_xclip.data(), from_xclip.size()), static_cast<ssize_t>(from_xclip.size()));
    ::close(fd);
    xclip_in(path);
    EXPECT_EQ(read(), from_xclip);

    // Only an image on the clipboard: no text to give.
    xclip_in(path, "image/png");
    EXPECT_EQ(read(), std::unexpected(std::string(kClipboardNoText)));
    std::remove(path);

    ASSERT_TRUE(write("back to text"));
    EXPECT_EQ(read(), "back to text");
}

}  // namespace
}  // namespace ovra
