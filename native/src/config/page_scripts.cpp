// The scripts the window places in every page before the page's own script runs.
//
// window.meldo.invoke(command, args)  -> Promise: the command's JSON answer, or rejected with
//                                        its message text
// window.meldo.listen(event, handler) -> Promise of a function that unsubscribes; the handler
//                                        gets { event, payload }
// window.meldo.dialog.open({ multiple, directory, title, filters: [{ name, extensions }] })
//                                     -> a path, a list of paths (multiple) or null
// window.meldo.dialog.save({ title, defaultPath, filters }) -> a path or null
// window.meldo.dialog.message(text, { title, kind: "info" | "warning" | "error" }) -> null
//
// The bridge's script is a function expression: the window calls it with the key that every
// message must carry, and the script keeps the key where no other script reaches it. Every call
// is one object posted to the "meldo" message handler, its arguments as JSON text:
//   { key: "<key>", id: "k3j9a.7", command: "settings_get", args: "{}" }
// and answered by the window calling __meldoAnswer(id, ok, jsonText), which tells whether the
// call was waiting here. Ids begin with a random nonce drawn when the page loads, so an answer
// meant for an earlier page finds nothing here.
// Events arrive as __meldoEvent(name, jsonText).

#include "config/app_config.h"

namespace meldo::config {

std::string bridge_script()
{
    return R"JS(function (key) {
  'use strict';
  if (window.meldo) return;
  // Taken now, before any script of the page can replace what posting calls.
  var channel = window.webkit.messageHandlers.meldo;
  var post = channel.postMessage.bind(channel);
  var words = new Uint32Array(2);
  crypto.getRandomValues(words);
  var nonce = words[0].toString(36) + words[1].toString(36);
  var next = 0;
  var pending = new Map();
  var handlers = new Map();

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nonce + '.' + (++next);
      var message;
      try {
        // A lone surrogate has no UTF-8 form: such a name becomes one that matches nothing.
        message = { key: key, id: id, command: String(command).replace(/\p{Cs}/gu, '\ufffd'),
                    args: JSON.stringify(args === undefined ? {} : args) };
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(message);
    });
  }

  function unsubscribe(event, handler) {
    var list = handlers.get(event) || [];
    var at = list.indexOf(handler);
    if (at >= 0) list.splice(at, 1);
  }

  function listen(event, handler) {
    event = String(event);
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    return invoke('plugin:event|listen', { event: event }).then(function () {
      return function () { unsubscribe(event, handler); };
    }, function (message) {
      unsubscribe(event, handler);
      throw message;
    });
  }

  function hidden(name, value) {
    Object.defineProperty(window, name, { value: value });
  }
  hidden('__meldoAnswer', function (id, ok, text) {
    var waiting = pending.get(id);
    if (!waiting) return false;
    pending.delete(id);
    var value;
    try { value = JSON.parse(text); } catch (e) { value = text; }
    if (ok) waiting.resolve(value); else waiting.reject(value);
    return true;
  });
  hidden('__meldoEvent', function (event, text) {
    var list = handlers.get(event);
    if (!list || !list.length) return;
    var payload = JSON.parse(text);
    list.slice().forEach(function (handler) {
      try { handler({ event: event, payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  });
  Object.defineProperty(window, 'meldo', {
    value: { invoke: invoke, listen: listen }, enumerable: true
  });
})JS";
}

std::string dialog_script()
{
    return R"JS((function () {
  'use strict';
  var meldo = window.meldo;
  if (!meldo || meldo.dialog) return;
  meldo.dialog = Object.freeze({
    open: function (options) {
      return meldo.invoke('plugin:dialog|open', { options: options || {} });
    },
    save: function (options) {
      return meldo.invoke('plugin:dialog|save', { options: options || {} });
    },
    message: function (text, options) {
      return meldo.invoke('plugin:dialog|message',
                          { message: String(text), options: options || {} });
    }
  });
  Object.freeze(meldo);
})();
)JS";
}

} // namespace meldo::config
