#include "pump/page_events.hpp"

#include "json/json_writer.hpp"
#include "kernel/gui_state.hpp"
#include "model/page_json.hpp"

namespace qmx::gui {

std::string state_update_payload(const AppState& state) {
    std::string out;
    out.reserve(4096);
    JsonWriter w(out);
    w.begin_object().key("state");
    write_app_state(w, state);
    w.end_object();
    return out;
}

std::optional<std::string> held_state_update_payload(GuiState& state) {
    return state.account_state.with([](const std::optional<AppState>& held) -> std::optional<std::string> {
        if (!held) return std::nullopt;
        return state_update_payload(*held);
    });
}

void emit_state_update(AppHandle& app, const AppState& state) {
    app.emit(STATE_UPDATE_EVENT, state_update_payload(state));
}

void emit_connection_status(AppHandle& app, bool connected, const std::optional<std::string>& account,
                            std::string_view status) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("connected").boolean(connected).key("account").opt_string(account).key("status").string(status);
    w.end_object();
    app.emit(CONNECTION_STATUS_EVENT, std::move(out));
}

void emit_short_locate_update(AppHandle& app, const ShortLocateRequest& request) {
    app.emit(SHORT_LOCATE_UPDATE_EVENT, serialize_short_locate_request(request));
}

void emit_short_locate_destinations(AppHandle& app, const std::vector<std::string>& destinations) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& d : destinations) w.string(d);
    w.end_array();
    app.emit(SHORT_LOCATE_DESTINATIONS_EVENT, std::move(out));
}

void emit_hotkeys_updated(AppHandle& app) { app.emit(HOTKEYS_UPDATED_EVENT, "null"); }

}  // namespace qmx::gui
