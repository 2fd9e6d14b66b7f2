// The script bridge as the page sees it: a frozen global with two operations,
// invoke a command and listen to an event, injected before any page script.
// Answers and events cross as JSON texts; no script is ever built from data
// except as JSON string literals.
#pragma once

#include <string>
#include <string_view>

namespace qmx::gui {

// Names of the two script message channels the bridge posts to.
inline constexpr const char* INVOKE_CHANNEL = "quillmex";
inline constexpr const char* READY_CHANNEL = "quillmexReady";

// The bridge's source, injected at document start into the top frame.
std::string_view bridge_script();

// Script that hands one event to the page's listeners: fixed code around two
// JSON string literals (pure ASCII), the event name and the payload text.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace qmx::gui
