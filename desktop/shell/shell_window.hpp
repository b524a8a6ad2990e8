// ShellWindow: one labelled top-level window holding a web view of an app page. A close request is
// handed to the owner's hook, which accepts it (the window closes and is deleted) or turns it into
// hide/minimise. With developer tools on, F12 and Ctrl+Shift+I open and close them in a window of
// their own, and the context menu's Inspect opens them on the element; with them off, neither the
// keys nor the menu offer them. The drops on the view are noted (DropNotes) on their way to the page.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QWebEngineView;
class QWebEngineProfile;

namespace ovra::shell {

class AppPage;
class Bridge;
class DropNotes;

class ShellWindow final : public QWidget {
    Q_OBJECT
public:
    // Returns true to let the close go ahead.
    using CloseHook = std::function<bool(ShellWindow&)>;

    ShellWindow(QString label, QWebEngineProfile* profile, CloseHook on_close);
    ~ShellWindow() override;

    const QString& label() const { return label_; }
    AppPage* page() const { return page_; }
    QWebEngineView* view() const { return view_; }
    void set_bridge(Bridge* bridge) { bridge_ = bridge; }
    Bridge* bridge() const { return bridge_; }
    DropNotes& drop_notes() const { return *drop_notes_; }

    // Show, unminimise, raise and focus.
    void bring_to_front();

    void set_dev_tools(bool on);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void open_dev_tools();

    QString label_;
    QWebEngineView* view_ = nullptr;
    QPointer<QWebEngineView> dev_tools_;  // a window of its own while open
    AppPage* page_ = nullptr;
    Bridge* bridge_ = nullptr;  // a child of this window
    DropNotes* drop_notes_ = nullptr;  // a child of this window
    CloseHook on_close_;
};

}  // namespace ovra::shell
