// The script bridge as the page sees it: a frozen global with two operations,
// invoke a command and listen to an event, injected before any page script.
// Answers and events cross as JSON texts; no script is ever built from data:
// an event goes to a fixed function as string arguments.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace qmx::gui {

// Names of the two script message channels the bridge posts to.
inline constexpr const char* INVOKE_CHANNEL = "quillmex";
inline constexpr const char* READY_CHANNEL = "quillmexReady";

// The bridge's source, injected at document start into the top frame.
std::string_view bridge_script();

// The body of the function that hands one event to the page's listeners,
// called with two string arguments, EVENT_ARGUMENT and PAYLOAD_ARGUMENT (the
// payload's JSON text). The code never changes, so the page compiles it once
// instead of keeping every payload as a script of its own.
inline constexpr std::string_view EVENT_DELIVERY_BODY = "window.__quillmexDeliver(event, payload);";
inline constexpr const char* EVENT_ARGUMENT = "event";
inline constexpr const char* PAYLOAD_ARGUMENT = "payload";

// The arguments of one delivery, an a{sv} dictionary of the two strings, with
// invalid UTF-8 written as U+FFFD. Floating, and WebKit's call only borrows
// its arguments: sink it before the call and drop it after.
GVariant* event_delivery_arguments(std::string_view event, std::string_view payload_json);

// A script string as UTF-8. A lone surrogate has no UTF-8 form: the text
// then holds U+FFFD in its place and is not complete, and a name or
// argument text taken from it must not be acted on.
struct ScriptText {
    std::string text;
    bool complete = true;
};

// From the string's JSON text, as jsc_value_to_json gives it (which writes a
// lone surrogate as a \u escape instead of ending the text there).
ScriptText script_text_from_json(std::string_view json);

}  // namespace qmx::gui
