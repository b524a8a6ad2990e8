/*
 * Builds the web view, its page and the drop watcher inside one window, and ties an optional tools
 * window to that page. The pointer to the tools window is shared state: it turns null when that
 * window is deleted, and the key toggle, the Inspect action and the destructor go by it.
 */
#include "shell/shell_window.hpp"

#include "shell/app_page.hpp"
#include "shell/drop_notes.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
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
    drop_notes_ = new DropNotes(this);
    drop_notes_->watch(view_);
}

ShellWindow::~ShellWindow() {
    // The pages must go before the profile; delete them with their views now, while the profile lives.
    delete dev_tools_.data();
    delete view_;
}

// Call with true at most once per window: each such call adds another action with the same keys,
// which Qt then treats as ambiguous.
void ShellWindow::set_dev_tools(bool on) {
    QAction* inspect = page_->action(QWebEnginePage::InspectElement);
    inspect->setVisible(on);
    if (!on) return;
    auto* toggle = new QAction(this);
    toggle->setShortcuts({QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)});
    toggle->setShortcutContext(Qt::WindowShortcut);
    connect(toggle, &QAction::triggered, this, [this] {
        if (dev_tools_) {
            dev_tools_->close();
        } else {
            open_dev_tools();
        }
    });
    addAction(toggle);
    // The page inspects only once its tools are attached: open them, then inspect again.
    connect(inspect, &QAction::triggered, this, [this] {
        if (dev_tools_) return;
        open_dev_tools();
        page_->triggerAction(QWebEnginePage::InspectElement);
    });
}

void ShellWindow::open_dev_tools() {
    // Without a parent this is a window of its own, so it frees itself on close, and the
    // destructor deletes it if it is still open.
    auto* tools = new QWebEngineView();
    tools->setAttribute(Qt::WA_DeleteOnClose);
    tools->setPage(new QWebEnginePage(page_->profile(), tools));
    tools->setWindowTitle(QStringLiteral("Developer Tools - ") + windowTitle());
    tools->resize(1024, 720);
    page_->setDevToolsPage(tools->page());
    dev_tools_ = tools;
    tools->show();
}

void ShellWindow::bring_to_front() {
    show();
    // Clears only the minimized bit, so a maximized window stays maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    // An empty hook lets the close go ahead.
    if (on_close_ && !on_close_(*this)) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace ovra::shell
