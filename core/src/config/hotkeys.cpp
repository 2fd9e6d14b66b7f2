#include "config/hotkeys.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace qmx {

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

static nlohmann::ordered_json finite_or_null(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

std::string hotkeys_json(const std::vector<HotkeyBinding>& hotkeys) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& h : hotkeys) {
        nlohmann::ordered_json o;
        o["key"] = h.key;
        o["action"] = h.action;
        o["quantity"] = finite_or_null(h.quantity);
        o["price_offset"] = finite_or_null(h.price_offset);
        list.push_back(std::move(o));
    }
    // Texts set by hand in code may not be UTF-8; the page gets U+FFFD then.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qmx
