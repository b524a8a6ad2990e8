// QtApp: the App handle of the desktop program on Qt. Owns the web profile (persistent, app scheme
// installed), the window registry by label, the tray, and the bridge of each window. start() opens
// "main" from the configuration and runs the setup: tray (only with a default window icon), then the
// event pump on the engine runtime. UI events reach the windows' pages through PageEvents: bounded,
// one drain posted to the GUI thread at a time, each page at its own pace.
// Close policy: a close request on "main" hides it while a tray icon is shown, otherwise minimises it
// (the program is never left running without a way back); other windows close, and leave the
// registry at once (a closing window is never found by its label; its label is free again).
#pragma once

#include "shell/app_context.hpp"
#include "shell/autostart.hpp"
#include "shell/bridge.hpp"
#include "ui/app.hpp"
#include "ui/page_events.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <shared_mutex>

class QSystemTrayIcon;
class QMenu;
class QWebEngineProfile;

namespace ovra {
class ReceivedFileSocket;
}

namespace ovra::shell {

class ShellWindow;

class QtApp final : public QObject, public App {
    Q_OBJECT
public:
    QtApp(AppContext ctx, std::shared_ptr<EngineState> state, Runtime& runtime);
    ~QtApp() override;

    void start();
    // Ends the event loop with status 0 (the tray's quit).
    void quit();
    // After the event loop: closes every window, the tray and the web profile (which writes the pages'
    // stored data). From here on post_gui() and emit_event() drop their work, so engine threads that
    // outlive the quit never reach the GUI.
    void close();

    // App
    EngineState& state() override { return *state_; }
    std::shared_ptr<EngineState> shared_state() override { return state_; }
    Runtime& runtime() override { return runtime_; }
    void emit_event(std::string_view event, std::string payload_json) override;
    void post_gui(std::move_only_function<void()> work) override;
    std::optional<std::string> product_name() const override { return ctx_.product_name; }
    bool has_window(std::string_view label) const override;
    TextResult<void> create_window(const WindowSpec& spec) override;
    void close_window(std::string_view label) override;
    void show_window(std::string_view label) override;

    ShellWindow* window(const QString& label) const;

private:
    ShellWindow* open_window(const QString& label, const QString& page, const QString& title, bool dev_tools);
    bool on_close_request(ShellWindow& window);
    void setup_tray();
    void on_invoke(Bridge& from, const Bridge::CallRef& call, const QString& cmd, const QString& args_json);
    void answer_shell_command(Bridge& from, const Bridge::CallRef& call, const std::string& name,
                              const QString& args_json);
    void deliver_page_events();

    AppContext ctx_;
    std::shared_ptr<EngineState> state_;
    Runtime& runtime_;
    Autostart autostart_;
    // Opened when the main page first asks for it; closed with the program.
    std::unique_ptr<ReceivedFileSocket> received_file_socket_;
    QWebEngineProfile* profile_ = nullptr;
    std::map<QString, QPointer<ShellWindow>> windows_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> tray_menu_;
    std::shared_mutex posting_;  // held shared while posting, exclusively to close
    bool closed_ = false;
    PageEvents page_events_{[this] { post_gui([this] { deliver_page_events(); }); }};
};

}  // namespace ovra::shell
