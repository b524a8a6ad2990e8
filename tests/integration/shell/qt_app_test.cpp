// The shell's window registry with real Qt windows and web pages on the test environment's X display:
// a window whose close was accepted is gone from the registry at once, so the privacy mask can be
// rebuilt straight after it was closed. The test's main thread is the GUI thread.
#include "commands/privacy_mask_window.hpp"
#include "shell/app_context.hpp"
#include "shell/app_scheme.hpp"
#include "shell/qt_app.hpp"
#include "shell/shell_window.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ovra::shell {
namespace {

class QtAppWindows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        register_app_scheme();
        static int argc = 1;
        static char name[] = "qt_app_test";
        static char* argv[] = {name, nullptr};
        qt_ = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { qt_.reset(); }

    void SetUp() override {
        if (!qt_) GTEST_FAIL() << "no X display (run inside scripts/ci-env)";
    }

    static inline std::unique_ptr<QApplication> qt_;
};

TEST_F(QtAppWindows, AClosedMaskLeavesTheRegistryAtOnceAndCanBeRebuiltStraightAway) {
    Runtime runtime(1, 1);
    QtApp app(generated_context(), new_engine_state(), runtime);
    const auto spec = commands::privacy_mask_spec();
    ASSERT_TRUE(app.create_window(spec));
    ShellWindow* first = app.window(QString::fromStdString(spec.label));
    ASSERT_NE(first, nullptr);

    // Disable then enable, with no turn of the event loop in between (the closing window is only
    // deleted on a later turn).
    app.close_window(spec.label);
    EXPECT_FALSE(app.has_window(spec.label));
    ASSERT_TRUE(app.create_window(spec)) << "the label is free again";
    ShellWindow* second = app.window(QString::fromStdString(spec.label));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);

    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.window(QString::fromStdString(spec.label)), second) << "the old window's end leaves the new one";
    EXPECT_TRUE(second->isVisible());
    runtime.shutdown();
}

}  // namespace
}  // namespace ovra::shell
