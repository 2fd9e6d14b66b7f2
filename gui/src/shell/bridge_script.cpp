/*
 * Holds the JavaScript bridge that runs in the page and converts strings in both directions
 * between it and the program. In the script, invoke posts a command and parses the answer's JSON
 * text, while deliver passes an event to the handlers registered with listen. Towards the page,
 * event_delivery_arguments packs an event's name and payload as valid UTF-8. From the page,
 * script_text_from_json first parses the text as it stands; only when that fails does it replace
 * lone surrogates, parse again and mark the result incomplete.
 */
#include "shell/bridge_script.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "json/json_text.hpp"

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

// GVariant strings must be valid UTF-8, so other input is repaired first. A NUL byte inside the
// text counts as invalid too and becomes U+FFFD instead of cutting the string short. Both branches
// return newly allocated memory, which the variant takes over, so there is nothing to free here.
GVariant* utf8_string(std::string_view text) {
    auto size = static_cast<gssize>(text.size());
    bool valid = g_utf8_validate_len(text.data(), text.size(), nullptr);
    return g_variant_new_take_string(valid ? g_strndup(text.data(), text.size())
                                           : g_utf8_make_valid(text.data(), size));
}

}  // namespace

// The view points at a literal with static storage, so it stays valid for the whole run.
std::string_view bridge_script() { return BRIDGE_JS; }

GVariant* event_delivery_arguments(std::string_view event, std::string_view payload_json) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The v slot takes over the floating string, so the dictionary owns both values.
    g_variant_builder_add(&args, "{sv}", EVENT_ARGUMENT, utf8_string(event));
    g_variant_builder_add(&args, "{sv}", PAYLOAD_ARGUMENT, utf8_string(payload_json));
    return g_variant_builder_end(&args);
}

namespace {

// Gives none both for text that does not parse and for valid JSON that is no string, such as 42.
std::optional<std::string> json_string(std::string_view json) {
    auto v = parse_json_text(json);
    if (!v || !v->is_string()) return std::nullopt;
    return std::move(v->get_ref<std::string&>());
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of the \uXXXX escape at json[i], or none.
std::optional<unsigned> escape_at(std::string_view json, std::size_t i) {
    // The length test comes first and keeps the reads below in bounds; a caller may therefore ask
    // about a position at or past the end, as the search for a low surrogate does.
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!is_hex(json[k])) return std::nullopt;
        const char c = json[k];
        // After is_hex, a character up to '9' is a digit. Setting bit 0x20 turns upper case into
        // lower case, so 'D' and 'd' both give 13, and "d800" adds up to 0xD800.
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// The JSON text with every escape of a lone surrogate turned into U+FFFD's.
std::string lone_surrogates_replaced(std::string_view json) {
    std::string out;
    // The replacement escape is six characters long like the one it replaces, so the output is
    // exactly as long as the input.
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        if (json[i] != '\\') {
            out.push_back(json[i++]);
            continue;
        }
        const auto unit = escape_at(json, i);
        if (!unit) {  // another escape: copied whole, so "\\u" stays a backslash and a u
            out.append(json.substr(i, 2));
            i += 2;
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const auto low = escape_at(json, i + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                out.append(json.substr(i, 12));
                i += 12;
                continue;
            }
        }
        // A surrogate that gets here has no partner: a high one without a low one behind it, or a
        // low one without a high one before it.
        if (*unit >= 0xD800 && *unit <= 0xDFFF)
            out.append("\\ufffd");
        else
            out.append(json.substr(i, 6));
        i += 6;
    }
    return out;
}

}  // namespace

ScriptText script_text_from_json(std::string_view json) {
    if (auto whole = json_string(json)) return {std::move(*whole), true};
    // Text that is no JSON string even after the replacement comes out empty and incomplete, so a
    // caller must check complete and not just look for an empty text.
    return {json_string(lone_surrogates_replaced(json)).value_or(std::string()), false};
}

}  // namespace qmx::gui
