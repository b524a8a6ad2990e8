#include "shell/drop_notes.hpp"

#include "engine/utf8.hpp"
#include "file_transfer/picked_file.hpp"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <utility>

namespace ovra::shell {

void DropNotes::watch(QObject* target) { target->installEventFilter(this); }

bool DropNotes::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Drop) {
        if (const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData()) note(*data);
    }
    return QObject::eventFilter(watched, event);
}

void DropNotes::note(const QMimeData& data, Clock::time_point now) {
    paths_.clear();
    when_ = now;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const QByteArray bytes = QFile::encodeName(url.toLocalFile());
        if (!bytes.isEmpty()) paths_.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
}

std::string DropNotes::take_json(Clock::time_point now) {
    const auto paths = std::exchange(paths_, {});
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (now - when_ > kKeep) return list.dump();
    for (const auto& path : paths) {
        // The page names the file by this text again: a path that would not survive it is left to
        // the page's own copy of the file.
        if (!is_valid_utf8(path)) continue;
        if (auto file = describe_picked_file(path)) list.push_back(picked_file_json(*file));
    }
    return list.dump();
}

}  // namespace ovra::shell
