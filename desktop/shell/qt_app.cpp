/*
 * Runs the desktop program's windows and routes traffic between their pages and the engine. A
 * page's call arrives from its Bridge in on_invoke, which checks the page's origin and then either
 * answers a shell command here or hands the call to the command layer, whose answer returns on the
 * GUI thread. Events go the other way: emit_event publishes, a posted deliver_page_events pumps
 * each window's bridge. Engine threads enter through post_gui, which shares posting_ and closed_
 * with close(). The order is construct, start(), event loop, close().
 */
#include "shell/qt_app.hpp"

#include "assets/app_config.hpp"
#include "commands/args.hpp"
#include "commands/call_args_parser.hpp"
#include "commands/file_piece_commands.hpp"
#include "commands/invoke_handler.hpp"
#include "file_transfer/received_file_socket.hpp"
#include "shell/app_page.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/downloads.hpp"
#include "shell/drop_notes.hpp"
#include "shell/shell_window.hpp"
#include "ui/event_pump.hpp"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <utility>

namespace ovra::shell {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The page's argument text as UTF-8. A lone surrogate would not survive the conversion (it would
// become a replacement character): such a text is refused rather than read changed.
std::expected<std::string, commands::ArgsTextError> utf8_args_text(const QString& text) {
    if (!text.isValidUtf16()) {
        return std::unexpected(commands::ArgsTextError{{}, "the argument text holds a lone UTF-16 surrogate"});
    }
    return text.toStdString();
}

QString data_folder(QStandardPaths::StandardLocation where) {
    return QStandardPaths::writableLocation(where) + QStringLiteral("/webview");
}

}  // namespace

// autostart_ reads the member ctx_, not the moved-from parameter, so ctx_ must stay declared
// before it. Without a product name the identifier serves as the entry's name.
QtApp::QtApp(AppContext ctx, std::shared_ptr<EngineState> state, Runtime& runtime)
    : ctx_(std::move(ctx)),
      state_(std::move(state)),
      runtime_(runtime),
      autostart_(ctx_.identifier, ctx_.product_name.value_or(ctx_.identifier), current_executable()) {
    // A named profile keeps the page's local storage (and with it the device ID) between runs.
    profile_ = new QWebEngineProfile(QStringLiteral("ovra"));
    profile_->setPersistentStoragePath(data_folder(QStandardPaths::AppDataLocation));
    profile_->setCachePath(data_folder(QStandardPaths::CacheLocation));
    profile_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    profile_->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile_));
    save_downloads_to_downloads_folder(*profile_);
}

// After an explicit close() this second one finds null pointers and an empty map, and deletes
// nothing.
QtApp::~QtApp() { close(); }

void QtApp::close() {
    {
        // The exclusive lock waits for posts already under way; later ones see closed_ and drop
        // their work. It is released before the deletes, so a post_gui() reached from a destructor
        // would return instead of blocking on it.
        std::unique_lock lock(posting_);
        closed_ = true;
    }
    // The tray icon goes before its menu, which it only borrows: setContextMenu takes no
    // ownership.
    delete tray_;
    tray_ = nullptr;
    tray_menu_.reset();
    // The map is emptied before the windows are deleted, because each window's destroyed handler
    // looks into windows_ and could otherwise erase an entry under this loop.
    for (auto& [label, w] : std::exchange(windows_, {})) delete w.data();
    delete profile_;  // after every page
    profile_ = nullptr;
}

void QtApp::start() {
    if (ctx_.window_icon) {
        QImage image(ctx_.window_icon->data(), kIconSize, kIconSize, QImage::Format_RGBA8888);
        // The QImage only wraps the icon's bytes, which must number kIconSize * kIconSize * 4;
        // copy() gives the pixmap pixels of its own to work from.
        QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
    }
    const auto& main = ctx_.main_window;
    if (auto* w = open_window(qs(main.label), qs(main.page), qs(main.title), main.dev_tools)) {
        w->resize(main.width, main.height);
        w->show();
    }

    // Setup: the tray, then the one subscriber of the event bus.
    setup_tray();
    runtime_.spawn(signaling_event_pump(*this, subscribe_engine_events(*state_), &start_lock_screen_login));
}

void QtApp::setup_tray() {
    // tray_ then stays null, and on_close_request minimises "main" instead of hiding it.
    if (!ctx_.window_icon) return;
    tray_menu_ = std::make_unique<QMenu>();
    auto* show = tray_menu_->addAction(QStringLiteral("開啟 ovra 主畫面"));
    show->setObjectName(QStringLiteral("show"));
    auto* quit = tray_menu_->addAction(QStringLiteral("完全結束 ovra"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(show, &QAction::triggered, this, [this] { show_window("main"); });
    connect(quit, &QAction::triggered, this, &QtApp::quit);

    QImage image(ctx_.window_icon->data(), kIconSize, kIconSize, QImage::Format_RGBA8888);
    tray_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(image.copy())));
    tray_->setContextMenu(tray_menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) show_window("main");
    });
    tray_->show();
}

void QtApp::quit() { QCoreApplication::exit(0); }

ShellWindow* QtApp::open_window(const QString& label, const QString& page, const QString& title, bool dev_tools) {
    // An entry whose window has already been deleted reads as null, so its label counts as free.
    if (window(label)) return nullptr;
    auto* w = new ShellWindow(label, profile_, [this](ShellWindow& win) { return on_close_request(win); });
    w->setWindowTitle(title);
    w->set_dev_tools(dev_tools);
    // "main" is kept for the whole run, as closing only hides or minimises it; the others delete
    // themselves once closed.
    if (label != QLatin1String("main")) w->setAttribute(Qt::WA_DeleteOnClose);
    // Each window subscribes for itself, so a slow page does not use up another's events. The
    // window is the bridge's parent and deletes it.
    auto* bridge = new Bridge(label, w->page(), page_events_.subscribe(),
                              [this](Bridge& from, Bridge::CallRef call, QString cmd, QString args) {
                                  on_invoke(from, call, cmd, args);
                              },
                              w);
    w->set_bridge(bridge);
    install_bridge(w->page(), bridge);
    windows_[label] = w;
    connect(w, &QObject::destroyed, this, [this, label] {
        auto it = windows_.find(label);
        // Only a null entry is erased. When a window closes and a new one takes its label before
        // the old one is destroyed, the entry points to the new window and must stay.
        if (it != windows_.end() && it->second.isNull()) windows_.erase(it);
    });
    w->page()->load(app_url(page));
    return w;
}

ShellWindow* QtApp::window(const QString& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

bool QtApp::on_close_request(ShellWindow& w) {
    if (w.label() != QLatin1String("main")) {
        // The window closes and is deleted later: it leaves the registry now, so that nothing finds a
        // closing window by its label and a new window may take the label at once.
        auto it = windows_.find(w.label());
        if (it != windows_.end() && it->second == &w) windows_.erase(it);
        return true;
    }
    // Hiding needs an icon that exists, is shown and has a system tray to sit in; if one of these
    // fails, the minimised window is the way back.
    if (tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        w.hide();
    } else {
        w.showMinimized();
    }
    return false;
}

// Can be called off the GUI thread: the wake-up given to page_events_ goes through post_gui, and
// the bridges are pumped there.
void QtApp::emit_event(std::string_view event, std::string payload_json) {
    page_events_.publish(std::string(event), std::move(payload_json));
}

void QtApp::deliver_page_events() {
    // Comes before the pumps, so that an event published while they run can ask for a drain of its
    // own.
    page_events_.woken();
    for (auto& [label, w] : windows_) {
        if (w && w->bridge()) w->bridge()->pump_events();
    }
}

void QtApp::post_gui(std::move_only_function<void()> work) {
    // Held until the work is queued, so close() cannot slip in between the check and the post.
    // Being shared, it lets several threads post at once.
    std::shared_lock lock(posting_);
    if (closed_) return;
    // The shared pointer makes the lambda copyable although the work is move-only. The queued
    // connection defers it to the event loop even when the caller is on the GUI thread.
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
    QMetaObject::invokeMethod(this, [shared] { (*shared)(); }, Qt::QueuedConnection);
}

bool QtApp::has_window(std::string_view label) const { return window(qs(label)) != nullptr; }

TextResult<void> QtApp::create_window(const WindowSpec& spec) {
    auto* w = open_window(qs(spec.label), qs(spec.page), qs(spec.title), false);
    if (!w) return std::unexpected("a window labelled " + spec.label + " already exists");
    Qt::WindowFlags flags = Qt::Window;
    if (spec.frameless) flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (spec.skip_taskbar) flags |= Qt::Tool;
    // The flags are set before the window is shown, because changing them on a visible widget
    // hides it.
    w->setWindowFlags(flags);
    if (spec.fullscreen) {
        // Without a window manager full screen does not resize the window: size it to its screen.
        if (auto* screen = QGuiApplication::primaryScreen()) w->setGeometry(screen->geometry());
        w->showFullScreen();
    } else {
        w->show();
    }
    return {};
}

void QtApp::close_window(std::string_view label) {
    if (auto* w = window(qs(label))) w->close();
}

void QtApp::show_window(std::string_view label) {
    if (auto* w = window(qs(label))) w->bring_to_front();
}

void QtApp::on_invoke(Bridge& from, const Bridge::CallRef& call, const QString& cmd, const QString& args_json) {
    const std::string name = cmd.toStdString();
    auto reply = [&](const commands::Answer& a) { from.answer(call, a.ok, QString::fromStdString(a.json)); };
    // Host and shell commands answer only pages of our own origin.
    if (!from.page() || !is_app_origin(from.page()->url())) {
        return reply(commands::reject_with_text(commands::not_found_text(name)));
    }
    if (app_config::is_shell_command(name)) return answer_shell_command(from, call, name, args_json);

    // The text is read in the call's own task.
    decltype(commands::Call::args) args;
    if (auto text = utf8_args_text(args_json)) {
        args = commands::ArgsText{std::move(*text)};
    } else {
        // A refused text is not answered here: the error travels in the call's arguments, in place
        // of the text.
        args = std::move(text.error());
    }
    // A task may finish after its window is gone, so the bridge is held weakly and checked at
    // delivery; answer() then checks that the document is still attached.
    QPointer<Bridge> target(&from);
    commands::Call c{name, std::move(args), [this, target, call](commands::Answer a) {
                         auto deliver = [target, call, a = std::move(a)] {
                             if (target) target->answer(call, a.ok, QString::fromStdString(a.json));
                         };
                         // Inline commands answer on the GUI thread already; task answers hop over.
                         if (QThread::currentThread() == thread()) {
                             deliver();
                         } else {
                             post_gui(std::move(deliver));
                         }
                     }};
    // The call has been moved away by now, so an unknown command is answered through the local
    // reply, not the call's own callback.
    if (!commands::invoke_handler(*this, std::move(c))) reply(commands::reject_with_text(commands::not_found_text(name)));
}

void QtApp::answer_shell_command(Bridge& from, const Bridge::CallRef& call, const std::string& name,
                                 const QString& args_json) {
    namespace sc = app_config::shell_command;
    auto reply = [&](const commands::Answer& a) { from.answer(call, a.ok, QString::fromStdString(a.json)); };
    if (!app_config::shell_command_allowed(from.window_label().toStdString(), name)) {
        reply(commands::reject_with_text(name + " not allowed on window " + from.window_label().toStdString()));
        return;
    }
    auto done = [&](TextResult<void> r) {
        reply(r ? commands::resolve_with(nullptr) : commands::reject_with_text(r.error()));
    };
    // The text is read before the command is chosen, so unreadable arguments reject even the
    // commands that take none.
    const auto text = utf8_args_text(args_json);
    if (!text) return done(std::unexpected(commands::unreadable_args_text(name, text.error())));
    const auto args = commands::parse_call_args(*text);
    if (!args) return done(std::unexpected(commands::unreadable_args_text(name, args.error())));
    if (name == sc::autostart_enable) return done(autostart_.enable());
    if (name == sc::autostart_disable) return done(autostart_.disable());
    if (name == sc::autostart_is_enabled) return reply(commands::resolve_with(autostart_.is_enabled()));
    if (name == sc::dropped_transfer_files) {
        auto* w = window(from.window_label());
        return reply(commands::Answer{true, w ? w->drop_notes().take_json() : "[]"});
    }
    if (name == sc::received_file_socket) {
        // One socket serves the whole run: later requests reuse the object and call open() again
        // for the port and key.
        if (!received_file_socket_) {
            received_file_socket_ = std::make_unique<ReceivedFileSocket>(
                commands::file_pieces::received_file_writers(), std::string(kAppScheme) + "://" + kAppHost);
        }
        auto address = received_file_socket_->open();
        if (!address) return done(std::unexpected(std::move(address.error())));
        nlohmann::ordered_json answer{{"port", address->port}, {"key", address->key}};
        return reply(commands::Answer{true, answer.dump()});
    }
    // Events are listened to inside the page's bridge client; a direct call has nothing to do.
    if (name == sc::listen || name == sc::unlisten) return reply(commands::resolve_with(nullptr));

    // Whatever command gets this far needs a string `url`. Arguments that are not an object, such
    // as [1], give end() and are rejected like a missing one.
    const auto it = args->is_object() ? args->find("url") : args->end();
    if (it == args->end() || !it->is_string()) {
        return done(std::unexpected(std::string("invalid args `url` for command `") + name + "`"));
    }
    const std::string& target = it->get_ref<const std::string&>();
    const QUrl url(QString::fromStdString(target));
    // The check comes before the desktop is handed the address, so a refused one is only echoed in
    // the rejection.
    if (!opens_externally(url)) return done(std::unexpected("not allowed to open " + commands::short_echo(target)));
    QDesktopServices::openUrl(url);
    done({});
}

}  // namespace ovra::shell
