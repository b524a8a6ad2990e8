#include "shell/bridge.hpp"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace ovra::shell {

namespace {

// Defines window.__OVRA_IPC__ over the channel object "ovra". Calls made before the channel is up
// wait for it.
constexpr char kClientScript[] = R"JS(
(function () {
  'use strict';
  if (window.__OVRA_IPC__ || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function parse(text) { try { return JSON.parse(text); } catch (e) { return text; } }
  var ready = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var host = channel.objects.ovra;
      host.reply.connect(function (id, ok, text) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(parse(text)); else p.reject(parse(text));
      });
      host.event.connect(function (name, text) {
        var handlers = listeners.get(name);
        if (!handlers || handlers.size === 0) return;
        var payload = parse(text);
        Array.from(handlers.entries()).forEach(function (entry) {
          try { entry[1]({ event: name, id: entry[0], payload: payload }); }
          catch (e) { console.error(e); }
        });
      });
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
          host.invoke(id, String(cmd), text);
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

QString channel_library() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

Bridge::Bridge(QString window_label, QWebEnginePage* page, InvokeFn on_invoke, QObject* parent)
    : QObject(parent), label_(std::move(window_label)), page_(page), on_invoke_(std::move(on_invoke)) {}

void Bridge::invoke(int id, const QString& cmd, const QString& args_json) {
    if (on_invoke_) on_invoke_(*this, id, cmd, args_json);
}

void install_bridge(QWebEnginePage* page, Bridge* bridge) {
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("ovra"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("ovra-ipc"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(channel_library() + QString::fromUtf8(kClientScript));
    page->scripts().insert(script);
}

}  // namespace ovra::shell
