// The bridge between a window's page and the host, over QWebChannel. At document creation the shell
// injects qwebchannel.js and a small client into the page's main world, top frame only; the client
// defines window.__OVRA_IPC__:
//   invoke(cmd, args) -> Promise       resolves with the JSON result, rejects with the text
//   listen(event, handler) -> Promise<unlisten fn>   handler({event, id, payload})
//   unlisten(event, id)
// Arguments, results and event payloads cross as JSON text (never as script source).
//
// Every document draws a random token and attaches with it before its first call; its calls carry
// the token and their number in that document, and answers come back with both. The bridge answers
// only the document attached last: calls and answers of a document that is gone (reloaded) are
// dropped, so no answer ever resolves a call of another document. Events reach the page through its
// PageEventFlow: the client acknowledges handled events, and at most a window of them is in flight.
#pragma once

#include "ui/page_events.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWebEnginePage;

namespace ovra::shell {

class Bridge final : public QObject {
    Q_OBJECT
public:
    // One call: the document that made it and its number there.
    struct CallRef {
        QString document;
        int id = 0;
    };
    // Handles one call from the page: answers later through Bridge::answer.
    using InvokeFn = std::function<void(Bridge& from, CallRef call, QString cmd, QString args_json)>;

    Bridge(QString window_label, QWebEnginePage* page, Broadcast<PageEvent>::Receiver events, InvokeFn on_invoke,
           QObject* parent = nullptr);

    const QString& window_label() const { return label_; }
    QWebEnginePage* page() const;

    // Called from the page's client.
    Q_INVOKABLE void attach(const QString& document);
    Q_INVOKABLE void invoke(const QString& document, int id, const QString& cmd, const QString& args_json);
    Q_INVOKABLE void consumed(const QString& document, int count);

    // Dropped when the call's document is no longer the page's.
    void answer(const CallRef& call, bool ok, const QString& json);
    // Sends the page the queued events it has room for.
    void pump_events();

signals:
    void reply(const QString& document, int id, bool ok, const QString& json);
    void event(const QString& name, const QString& payload_json);

private:
    QString label_;
    QPointer<QWebEnginePage> page_;
    InvokeFn on_invoke_;
    PageEventFlow events_;
    QString document_;  // the attached document; empty before the first
};

// Attaches a channel with `bridge` to the page and injects the client at document creation.
void install_bridge(QWebEnginePage* page, Bridge* bridge);

}  // namespace ovra::shell
