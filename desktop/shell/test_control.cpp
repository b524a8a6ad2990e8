/*
 * Serves line commands on a local socket and runs them against the live application. Each complete
 * line is split into a verb and its argument, carried out inside the event loop, and answered on
 * the same socket before the next line is read. Published JSON is first turned into a typed
 * signaling event, then emitted through the engine state.
 */
#include "shell/test_control.hpp"

#include "shell/qt_app.hpp"
#include "shell/shell_window.hpp"

#include <QAction>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSystemTrayIcon>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace ovra::shell {

namespace {

using nlohmann::json;

std::string text(const json& j, const char* key) { return j.value(key, std::string()); }

// A key that is missing or holds something other than a string gives nullopt, so an absent
// optional field stays distinct from an empty one.
std::optional<std::string> opt_text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The "log" and "status" keys win over "type": {"log":"a","type":"offer"} gives a Log. Missing
// text fields become empty strings, and an unlisted type gives nullopt.
std::optional<SignalingEvent> event_from(const json& j) {
    if (!j.is_object()) return std::nullopt;
    if (j.contains("log")) return event::Log{text(j, "log")};
    if (j.contains("status")) return event::Status{text(j, "status")};
    const std::string type = text(j, "type");
    const std::string source = text(j, "source");
    const auto sid = opt_text(j, "sessionId");
    if (type == "offer") return event::Offer{source, text(j, "pin"), text(j, "sdp"), sid};
    if (type == "answer") return event::Answer{source, text(j, "sdp"), sid};
    if (type == "ice") return event::Ice{source, text(j, "candidate"), sid};
    if (type == "error") return event::Error{text(j, "message")};
    if (type == "custom_request_logs") return event::CustomRequestLogs{source, text(j, "target")};
    if (type == "login_required") return event::LoginRequired{source, text(j, "reason"), opt_text(j, "platform")};
    if (type == "login_input")
        return event::LoginInput{source, opt_text(j, "username"), text(j, "authPassword"), text(j, "loginPassword"), sid};
    if (type == "login_result")
        return event::LoginResult{source, j.value("success", false), text(j, "message"), sid};
    return std::nullopt;
}

QString window_state(QtApp& app, const QString& label) {
    auto* w = app.window(label);
    if (!w) return QStringLiteral("absent");
    if (!w->isVisible()) return QStringLiteral("hidden");
    // Qt still counts a minimized window as visible, so this test has to come before the last
    // answer.
    if (w->isMinimized()) return QStringLiteral("minimized");
    return QStringLiteral("visible");
}

QString handle(QtApp& app, const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    // Takes all that follows the first space, so an argument keeps its own spaces: the line "close
    // a b" gives the verb "close" and the rest "a b".
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("publish")) {
        // With exceptions off, bad JSON parses to a discarded value, which is no object and so
        // ends in the error answer.
        auto ev = event_from(json::parse(rest.toStdString(), nullptr, false));
        if (!ev) return QStringLiteral("error unknown event");
        emit_engine_event(app.state(), std::move(*ev));
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("tray")) {
        auto* action = app.tray_action(rest);
        if (!action) return QStringLiteral("error no tray item ") + rest;
        action->trigger();
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("tray-click")) {
        if (!app.tray()) return QStringLiteral("error no tray");
        emit app.tray()->activated(QSystemTrayIcon::Trigger);
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("close")) {
        app.close_window(rest.toStdString());
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("window")) return window_state(app, rest);
    return QStringLiteral("error unknown command");
}

}  // namespace

void start_test_control(QtApp& app) {
    const char* path = std::getenv("OVRA_TEST_CONTROL");
    if (!path || !*path) return;
    auto* server = new QLocalServer(&app);
    // Has to be set before listen(), which creates the socket with these access rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a run that ended abruptly would make listen() fail.
    QLocalServer::removeServer(QString::fromUtf8(path));
    if (!server->listen(QString::fromUtf8(path))) {
        std::fprintf(stderr, "[test-control] cannot listen on %s\n", path);
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [&app, server] {
        while (auto* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&app, socket] {
                // One readyRead may bring several lines or part of one; a partial line stays
                // buffered until its newline arrives.
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    socket->write((handle(app, line) + QLatin1Char('\n')).toUtf8());
                    socket->flush();
                }
            });
        }
    });
}

}  // namespace ovra::shell
