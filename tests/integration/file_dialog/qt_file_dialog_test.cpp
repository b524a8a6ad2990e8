// The open-file dialog on Qt's own widgets (offscreen platform): a pick answers the chosen files in
// order, a cancel answers nothing, and the engine task waits without the GUI loop ever blocking.
#include "file_dialog/qt_file_dialog.hpp"
#include "support/gui_loop_app.hpp"
#include "support/temp_dir.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace ovra {
namespace {

// The dialog once it shows; a generous deadline, since processEvents returns at once when nothing
// is queued and a count of rounds can run out before a loaded machine posts the dialog.
QFileDialog* wait_for_dialog() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return nullptr;
}

TEST(QtFileDialog, PicksSeveralFilesOrNothing) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "qt_file_dialog_test";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    test::GuiLoopApp app;
    QtFileDialog dialog(app);
    test::TempDir dir("ovra-dialog");
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b c.bin") << "b";

    auto picking = asio::co_spawn(app.runtime().executor(), dialog.pick_files(), asio::use_future);
    QFileDialog* shown = wait_for_dialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(shown->windowTitle().isEmpty() || shown->windowTitle() == QStringLiteral("Open"));
    shown->setDirectory(QString::fromStdString(dir.path().string()));
    // What the user types into the name field: two names, each in quotes.
    auto* names = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(names, nullptr);
    names->setText(QStringLiteral("\"a.txt\" \"b c.bin\""));
    static_cast<QDialog*>(shown)->accept();
    const auto picked = test::pump(std::move(picking));
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, (std::vector<std::string>{(dir / "a.txt").string(), (dir / "b c.bin").string()}));

    auto cancelled = asio::co_spawn(app.runtime().executor(), dialog.pick_files(), asio::use_future);
    shown = wait_for_dialog();
    ASSERT_NE(shown, nullptr);
    shown->reject();
    EXPECT_EQ(test::pump(std::move(cancelled)), std::nullopt);
}

}  // namespace
}  // namespace ovra
