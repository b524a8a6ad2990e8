// The bridge between a window's page and the host, over QWebChannel. At document creation the shell
// injects qwebchannel.js and a small client into the page's main world, top frame only; the client
// defines window.__OVRA_IPC__:
//   invoke(cmd, args) -> Promise       resolves with the JSON result, rejects with the text
//   listen(event, handler) -> Promise<unlisten fn>   handler({event, id, payload})
//   unlisten(event, id)
// Arguments, results and event payloads cross as JSON text (never as script source).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWebEnginePage;

namespace ovra::shell {

class Bridge final : public QObject {
    Q_OBJECT
public:
    // Handles one call from the page: answers later through Bridge::answer.
    using InvokeFn = std::function<void(Bridge& from, int id, QString cmd, QString args_json)>;

    Bridge(QString window_label, QWebEnginePage* page, InvokeFn on_invoke, QObject* parent = nullptr);

    const QString& window_label() const { return label_; }
    QWebEnginePage* page() const { return page_; }

    // Called from the page.
    Q_INVOKABLE void invoke(int id, const QString& cmd, const QString& args_json);

    void answer(int id, bool ok, const QString& json) { emit reply(id, ok, json); }
    void deliver(const QString& name, const QString& payload_json) { emit event(name, payload_json); }

signals:
    void reply(int id, bool ok, const QString& json);
    void event(const QString& name, const QString& payload_json);

private:
    QString label_;
    QPointer<QWebEnginePage> page_;
    InvokeFn on_invoke_;
};

// Attaches a channel with `bridge` to the page and injects the client at document creation.
void install_bridge(QWebEnginePage* page, Bridge* bridge);

}  // namespace ovra::shell
