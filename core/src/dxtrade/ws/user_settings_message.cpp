/*
 * Builds the JSON text that saves user settings and, separately, logs such text when a debug
 * switch is on; neither function sends anything.
 */
#include "dxtrade/ws/user_settings_message.hpp"

#include <algorithm>
#include <vector>

#include "base/debug_switch.hpp"
#include "json/json_writer.hpp"

namespace qmx {

std::string user_settings_message(const TextMap& settings) {
    // Sorting pointers avoids copying the strings. They point into settings, which stays unchanged
    // until the loop below has written each entry.
    std::vector<const TextMap::value_type*> entries;
    entries.reserve(settings.size());
    for (const auto& entry : settings) entries.push_back(&entry);
    // Bytes compare as unsigned, so "Z" comes before "a".
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

    std::string out;
    JsonWriter w(out);
    w.begin_object().key("body").begin_object().key("settings").begin_object();
    for (const auto* entry : entries) w.key(entry->first).string(entry->second);
    w.end_object().end_object().key("type").string("SAVE_USER_SETTINGS").end_object();
    return out;
}

void log_user_settings_write(std::string_view text) {
    // The writer keeps its own copy of the switch.
    static DebugSwitch writer_switch;
    if (writer_switch.enabled()) log_line("[ws] Writing user settings: " + std::string(text));
}

}  // namespace qmx
