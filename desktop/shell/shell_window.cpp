#include "shell/shell_window.hpp"

#include "shell/app_page.hpp"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace ovra::shell {

ShellWindow::ShellWindow(QString label, QWebEngineProfile* profile, CloseHook on_close)
    : label_(std::move(label)), on_close_(std::move(on_close)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    page_ = new AppPage(profile, view_);
    view_->setPage(page_);
    layout->addWidget(view_);
}

ShellWindow::~ShellWindow() {
    // The page must go before the profile; delete it with the view now, while the profile lives.
    delete view_;
}

void ShellWindow::bring_to_front() {
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    if (on_close_ && !on_close_(*this)) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace ovra::shell
