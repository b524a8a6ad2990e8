/*
 * Carries calls, answers and events between a page's script and the host as JSON text. The
 * injected client holds calls on a promise until the channel is up, attaches with its token, and
 * then sends each call through Bridge::invoke to the handler; the result comes back through answer
 * as the reply signal. Events leave through pump_events, which runs on attach, on each accepted
 * acknowledgement and when the owner calls it. The attached token in document_ gates all of these
 * paths.
 */
#include "shell/bridge.hpp"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace ovra::shell {

namespace {

// Defines window.__OVRA_IPC__ over the channel object "ovra". Calls made before the channel is up
// wait for it. The document's token is drawn once; answers for another token are not ours. Handled
// events are acknowledged in batches of half the host's window (no timer: timers of a hidden page
// are throttled).
constexpr char kClientScript[] = R"JS(
(function () {
  'use strict';
  if (window.__OVRA_IPC__ || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var ACK_EVERY = 32;
  var doc = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)), function (b) {
    return (b + 256).toString(16).slice(1);
  }).join('');
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function parse(text) { try { return JSON.parse(text); } catch (e) { return text; } }
  var ready = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var host = channel.objects.ovra;
      var handled = 0;
      host.reply.connect(function (document, id, ok, text) {
        if (document !== doc) return;
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(parse(text)); else p.reject(parse(text));
      });
      host.event.connect(function (name, text) {
        var handlers = listeners.get(name);
        if (handlers && handlers.size > 0) {
          var payload = parse(text);
          Array.from(handlers.entries()).forEach(function (entry) {
            try { entry[1]({ event: name, id: entry[0], payload: payload }); }
            catch (e) { console.error(e); }
          });
        }
        if (++handled >= ACK_EVERY) {
          host.consumed(doc, handled);
          handled = 0;
        }
      });
      // Attach only once both signals are connected: the host counts every event it sends from
      // now on as in flight, and an event sent before the connection would never be acknowledged.
      host.attach(doc);
      resolve(host);
    });
  });
  var ipc = {
    invoke: function (cmd, args) {
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); }
      catch (e) { return Promise.reject(String(e)); }
      return ready.then(function (host) {
        return new Promise(function (resolve, reject) {
          var id = nextId++;
          pending.set(id, { resolve: resolve, reject: reject });
          host.invoke(doc, id, String(cmd), text);
        });
      });
    },
    listen: function (event, handler) {
      if (typeof handler !== 'function') return Promise.reject('handler must be a function');
      var name = String(event);
      var id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return ready.then(function () { return function () { ipc.unlisten(name, id); }; });
    },
    unlisten: function (event, id) {
      var handlers = listeners.get(String(event));
      if (handlers) handlers.delete(id);
    }
  };
  Object.defineProperty(window, '__OVRA_IPC__', { value: Object.freeze(ipc), enumerable: false, writable: false, configurable: false });
})();
)JS";

// The script's ACK_EVERY is a literal inside a string, which the compiler cannot tie to kWindow.
// Changing the window stops the build here until the script is changed with it.
static_assert(ovra::PageEventFlow::kWindow == 64, "the client acknowledges every 32 events: half the window");

// Gives an empty string when the resource cannot be opened. The client then fails at new
// QWebChannel, its ready promise is rejected, and so are the page's invoke and listen calls.
QString channel_library() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// events_ is named from label_, since window_label has been moved from by then. This relies on
// label_ being declared before events_ in the class.
Bridge::Bridge(QString window_label, QWebEnginePage* page, Broadcast<PageEvent>::Receiver events, InvokeFn on_invoke,
               QObject* parent)
    : QObject(parent),
      label_(std::move(window_label)),
      page_(page),
      on_invoke_(std::move(on_invoke)),
      events_(std::move(events), label_.toStdString()) {}

QWebEnginePage* Bridge::page() const { return page_.data(); }

void Bridge::attach(const QString& document) {
    if (document.isEmpty()) return;
    document_ = document;
    // The restart comes before the pump: a reloaded page never acknowledges what its predecessor
    // was sent, so those events must not go on filling the window.
    events_.restart();
    pump_events();
}

void Bridge::invoke(const QString& document, int id, const QString& cmd, const QString& args_json) {
    if (document.isEmpty() || document != document_) return;  // a document that is gone
    if (on_invoke_) on_invoke_(*this, CallRef{document, id}, cmd, args_json);
}

void Bridge::consumed(const QString& document, int count) {
    // A count below 1 is refused before the cast to unsigned, where -1 would become
    // 18446744073709551615 acknowledged events.
    if (document.isEmpty() || document != document_ || count <= 0) return;
    events_.consumed(static_cast<std::uint64_t>(count));
    pump_events();
}

void Bridge::answer(const CallRef& call, bool ok, const QString& json) {
    // Checked again because the page may reload while a call is being worked on: call 7 of the old
    // document must not settle call 7 of the new one.
    if (call.document != document_) return;
    emit reply(call.document, call.id, ok, json);
}

void Bridge::pump_events() {
    if (document_.isEmpty()) return;
    events_.pump([this](const PageEvent& e) {
        emit event(QString::fromStdString(e.name), QString::fromStdString(e.payload_json));
    });
}

void install_bridge(QWebEnginePage* page, Bridge* bridge) {
    auto* channel = new QWebChannel(page);
    // The name must match channel.objects.ovra in the client script.
    channel->registerObject(QStringLiteral("ovra"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("ovra-ipc"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The library goes first because the client uses QWebChannel as soon as it runs. The script
    // takes effect at document creation, so the bridge has to be installed before the page is
    // loaded.
    script.setSourceCode(channel_library() + QString::fromUtf8(kClientScript));
    page->scripts().insert(script);
}

}  // namespace ovra::shell
