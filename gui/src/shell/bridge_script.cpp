#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace qmx::gui {
namespace {

// Captures everything it relies on at document start, so page code that
// replaces JSON, Promise or the message handlers later cannot bend it.
constexpr std::string_view BRIDGE_JS = R"JS((function () {
  'use strict';
  var ports = window.webkit && window.webkit.messageHandlers;
  var invokePort = ports && ports.quillmex;
  var readyPort = ports && ports.quillmexReady;
  if (!invokePort || !readyPort) return;
  var postInvoke = invokePort.postMessage.bind(invokePort);
  var postReady = readyPort.postMessage.bind(readyPort);
  var parse = JSON.parse, stringify = JSON.stringify;
  var reject = Promise.reject.bind(Promise);
  var listeners = [];
  var nextId = 1;

  function plainText(e) { return e instanceof Error ? e.message : String(e); }

  function invoke(cmd, args) {
    var name = String(cmd), argsText;
    try {
      if (args === undefined || args === null) args = {};
      if (typeof args !== 'object' || Array.isArray(args)) throw new TypeError('arguments must be an object');
      argsText = stringify(args);
    } catch (e) {
      return reject('invalid args for command `' + name + '`: ' + plainText(e));
    }
    return postInvoke({ cmd: name, args: argsText }).then(
      function (text) { return text == null ? null : parse(text); },
      function (e) { return reject(plainText(e)); });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    var entry = { id: nextId++, event: String(event), handler: handler };
    listeners.push(entry);
    return function unlisten() {
      var i = listeners.indexOf(entry);
      if (i >= 0) listeners.splice(i, 1);
    };
  }

  function deliver(event, payloadText) {
    var payload = parse(payloadText);
    listeners.slice().forEach(function (l) {
      if (l.event !== event) return;
      try { l.handler({ event: event, id: l.id, payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }

  Object.defineProperty(window, '__quillmexDeliver', { value: deliver });
  Object.defineProperty(window, 'quillmex', { value: Object.freeze({ invoke: invoke, listen: listen }) });
  document.addEventListener('DOMContentLoaded', function () { postReady('ready'); }, { once: true });
})();
)JS";

std::string js_string_literal(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view bridge_script() { return BRIDGE_JS; }

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
    return "window.__quillmexDeliver(" + js_string_literal(event) + ", " + js_string_literal(payload_json) + ");";
}

}  // namespace qmx::gui
