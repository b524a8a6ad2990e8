/*
 * Bridges a callback-driven dialog to a coroutine. pick_files suspends and queues work for the GUI
 * thread, which opens the dialog and returns to its event loop. When the dialog finishes, the
 * answer is posted to the coroutine's own executor, where it resumes with the paths, or with
 * nullopt if the user cancelled.
 */
#include "file_dialog/qt_file_dialog.hpp"

#include <QApplication>
#include <QFile>
#include <QFileDialog>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace ovra {

namespace {

using Picked = std::optional<std::vector<std::string>>;

std::vector<std::string> to_paths(const QStringList& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        const QByteArray bytes = QFile::encodeName(f);
        out.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return out;
}

}  // namespace

Task<Picked> QtFileDialog::pick_files() {
    // Named initiation: GCC 12 destroys a lambda with owning captures twice when it is a temporary
    // inside a co_await expression.
    auto initiation = [this](auto handler) {
        using Handler = decltype(handler);
        // The handler can only be moved, while the callbacks below copy answer. The shared
        // optional gives all copies one handler.
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto answer = [held](Picked picked) {
            // A completion handler may run only once, so a further answer finds the optional empty
            // and does nothing.
            if (!*held) return;
            Handler h = std::move(**held);
            held->reset();
            // The executor is read before h is moved into the posted lambda. Posting keeps the
            // coroutine from resuming on the GUI thread.
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, [h = std::move(h), picked = std::move(picked)]() mutable { std::move(h)(std::move(picked)); });
        };
        app_.post_gui([answer]() mutable {
            // Without an application object no widget can be created, so the request ends like a
            // cancelled one.
            if (!qApp) return answer(std::nullopt);
            auto* dialog = new QFileDialog(nullptr);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(QFileDialog::ExistingFiles);
            QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) mutable {
                if (result == QDialog::Accepted) {
                    answer(to_paths(dialog->selectedFiles()));
                } else {
                    answer(std::nullopt);
                }
            });
            dialog->open();
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Picked)>(std::move(initiation),
                                                                                         asio::use_awaitable);
}

}  // namespace ovra
