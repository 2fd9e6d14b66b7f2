// A hotkey binding of the trading page and the six bindings a new settings
// file starts with. The back-end keeps bindings; the page interprets them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qmx {

struct HotkeyBinding {
    std::string key;     // "Ctrl", "Alt", "Shift" joined by "+", then the key: "Shift+C"
    std::string action;  // "limit_buy", "limit_sell", "close_half", "close_position", ...
    std::optional<double> quantity;
    std::optional<double> price_offset;

    bool operator==(const HotkeyBinding&) const = default;
};

// A fresh list of the six default bindings, in their fixed order.
std::vector<HotkeyBinding> default_hotkeys();

// The bindings as the page reads them: an array of objects with the keys
// "key", "action", "quantity", "price_offset" in that order; an absent or
// non-finite number is null.
std::string hotkeys_json(const std::vector<HotkeyBinding>& hotkeys);

}  // namespace qmx
