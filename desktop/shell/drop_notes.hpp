// DropNotes: the local files of the latest drop on a window's web view. The web engine never tells
// the page where a dropped file lies, so the page would have to push its bytes through the bridge;
// the shell notes the paths as the drop passes on to the page (it filters the view's events without
// taking any), and the page may ask for them once, shortly after, to have the host read those files
// from disk as it does picked ones. The page learns only what the local user dropped on this window
// in the last kKeep, and only regular files whose path comes back intact as text.
#pragma once

#include <QObject>

#include <chrono>
#include <string>
#include <vector>

class QMimeData;

namespace ovra::shell {

class DropNotes final : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kKeep{10};

    explicit DropNotes(QObject* parent = nullptr) : QObject(parent) {}

    // Notes the drops that reach `target`.
    void watch(QObject* target);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // A drop: its local file paths replace the ones noted before (a drop without any clears them).
    void note(const QMimeData& data, Clock::time_point now = Clock::now());

    // The latest drop's files as a JSON array of {name, path, size, lastModified}, the regular files
    // among them in the drop's order; empty once taken or after kKeep. Reads the file system.
    std::string take_json(Clock::time_point now = Clock::now());

private:
    std::vector<std::string> paths_;  // file-system bytes
    Clock::time_point when_{};
};

}  // namespace ovra::shell
