/*
 * Supplies the starting hotkey bindings and turns a list of bindings into JSON text for the page;
 * neither function keeps state.
 */
#include "config/hotkeys.hpp"

#include "json/json_writer.hpp"

namespace qmx {

std::vector<HotkeyBinding> default_hotkeys() {
    // Filled by position, so swapping quantity and price_offset in the struct would still compile
    // and exchange the numbers.
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

std::string hotkeys_json(const std::vector<HotkeyBinding>& hotkeys) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& h : hotkeys) {
        w.begin_object();
        w.key("key").string(h.key);
        w.key("action").string(h.action);
        w.key("quantity").opt_number(h.quantity);  // non-finite: null
        w.key("price_offset").opt_number(h.price_offset);
        w.end_object();
    }
    // Closes the array even when the loop never ran, so an empty list gives "[]".
    w.end_array();
    return out;
}

}  // namespace qmx
