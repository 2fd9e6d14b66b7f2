#include "shell/bridge_script.hpp"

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

GVariant* utf8_string(std::string_view text) {
    auto size = static_cast<gssize>(text.size());
    bool valid = g_utf8_validate_len(text.data(), text.size(), nullptr);
    return g_variant_new_take_string(valid ? g_strndup(text.data(), text.size()) : g_utf8_make_valid(text.data(), size));
}

}  // namespace

std::string_view bridge_script() { return BRIDGE_JS; }

GVariant* event_delivery_arguments(std::string_view event, std::string_view payload_json) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", EVENT_ARGUMENT, utf8_string(event));
    g_variant_builder_add(&args, "{sv}", PAYLOAD_ARGUMENT, utf8_string(payload_json));
    return g_variant_builder_end(&args);
}

}  // namespace qmx::gui
