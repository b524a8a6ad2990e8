/*
 * Reads and writes the desktop's text clipboard as UTF-8 strings on behalf of coroutines. Each
 * public method hands a plain piece of work to on_gui, which does the Qt part; a missing
 * application or missing text comes back as an error value.
 */
#include "clipboard/qt_clipboard_port.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ovra {
namespace {

constexpr std::string_view kNoApplication = "The clipboard is not available: the program has no GUI";

TextResult<std::string> read_on_gui() {
    if (!qGuiApp) return std::unexpected(std::string(kNoApplication));
    // The QMimeData belongs to the clipboard, so its text is copied out at once and no pointer to
    // it leaves this function.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText()) return std::unexpected(std::string(kClipboardNoText));
    QByteArray utf8 = mime->text().toUtf8();
    if (utf8.isEmpty()) return std::unexpected(std::string(kClipboardNoText));
    // The explicit size keeps any NUL characters inside the text.
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

TextResult<void> write_on_gui(const std::string& text) {
    if (!qGuiApp) return std::unexpected(std::string(kNoApplication));
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                          QClipboard::Clipboard);
    return {};
}

}  // namespace

Task<TextResult<std::string>> QtClipboardPort::read_text() { co_return co_await on_gui(app_, read_on_gui); }

Task<TextResult<void>> QtClipboardPort::write_text(std::string text) {
    // A named work item: GCC 12 destroys a lambda with owning captures twice when it is a temporary
    // inside a co_await expression.
    auto work = [text = std::move(text)] { return write_on_gui(text); };
    co_return co_await on_gui(app_, std::move(work));
}

}  // namespace ovra
