/*
 * Sends drops by hand and checks which of the dropped files are offered to the page as JSON.
 * Watching an object records its drops on the way in without swallowing them, and taking the JSON
 * empties the record. A newer drop replaces an older one, and a record past its keep time yields
 * nothing. The timing checks pass explicit time points, so they need no sleep.
 */
#include "shell/drop_notes.hpp"

#include "support/temp_dir.hpp"

#include <QGuiApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace ovra::shell {
namespace {

using namespace std::chrono_literals;

QUrl file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string())));
}

void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

// Counts the drops that reach it past the filters.
class Target final : public QObject {
public:
    int drops = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Drop) ++drops;
        return QObject::event(e);
    }
};

TEST(DropNotes, ADropPassesOnAndGivesItsRegularLocalFilesOnce) {
    // A drop event needs the GUI application; no display is needed for one sent by hand.
    int argc = 3;
    char name[] = "drop_notes_test", platform[] = "-platform", offscreen[] = "offscreen";
    char* argv[] = {name, platform, offscreen, nullptr};
    QGuiApplication app(argc, argv);
    test::TempDir dir;
    write(dir / "a.bin", "12345");
    write(dir / "b.txt", "x");
    std::filesystem::create_directory(dir / "folder");
    write(dir / "bad\xff.bin", "y");  // a name the page could not give back

    QMimeData data;
    // Of these six only a.bin and b.txt qualify: the others are a folder, a file that does not
    // exist, a web address and a name that is not valid UTF-8.
    data.setUrls({file_url(dir / "a.bin"), file_url(dir / "folder"), file_url(dir / "gone.bin"),
                  QUrl(QStringLiteral("https://example.invalid/c.bin")), file_url(dir / "bad\xff.bin"),
                  file_url(dir / "b.txt")});
    Target target;
    DropNotes notes;
    notes.watch(&target);
    // The event keeps only a pointer to the data, so data must outlive the send.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&target, &drop);
    EXPECT_EQ(target.drops, 1);

    const auto files = nlohmann::json::parse(notes.take_json());
    ASSERT_EQ(files.size(), 2u) << files;
    EXPECT_EQ(files[0]["name"], "a.bin");
    EXPECT_EQ(files[0]["path"], (dir / "a.bin").string());
    EXPECT_EQ(files[0]["size"], 5);
    EXPECT_GT(files[0]["lastModified"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(files[1]["name"], "b.txt");
    EXPECT_EQ(notes.take_json(), "[]");  // once
}

TEST(DropNotes, OnlyTheLatestRecentDropCounts) {
    test::TempDir dir;
    write(dir / "a.bin", "1");
    QMimeData files;
    files.setUrls({file_url(dir / "a.bin")});
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    const auto t0 = DropNotes::Clock::now();
    DropNotes notes;

    notes.note(files, t0);
    // One millisecond past the keep time the files are gone; the last check below shows that
    // exactly the keep time still counts.
    EXPECT_EQ(notes.take_json(t0 + DropNotes::kKeep + 1ms), "[]");

    notes.note(files, t0);
    // The text drop must clear the files noted a second earlier, although it brings none itself.
    notes.note(text, t0 + 1s);  // a later drop of something else
    EXPECT_EQ(notes.take_json(t0 + 2s), "[]");

    notes.note(files, t0);
    EXPECT_EQ(nlohmann::json::parse(notes.take_json(t0 + DropNotes::kKeep)).size(), 1u);
}

}  // namespace
}  // namespace ovra::shell
