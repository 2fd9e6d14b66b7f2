/*
 * Turns application state and broker news into JSON text and hands it to the app handle under the
 * page's event names. Most emitters only encode the values they are given. The account picture
 * takes two steps: it is numbered and encoded under the account state's lock, then compared and
 * emitted under the publish lock. The number carries the order of the first step into the second,
 * so concurrent publishers cannot move the page backwards.
 */
#include "pump/page_events.hpp"

#include "base/debug_switch.hpp"
#include "json/json_writer.hpp"
#include "kernel/gui_state.hpp"
#include "model/page_json.hpp"

namespace qmx::gui {

namespace {

// Around the picture in every "state-update" payload.
constexpr std::string_view BEFORE_PICTURE = "{\"state\":";
constexpr std::string_view AFTER_PICTURE = "}";

}  // namespace

std::string state_update_payload(const AppState& state) {
    std::string out;
    out.reserve(4096);
    out.append(BEFORE_PICTURE);
    serialize_app_state(state, out);
    out.append(AFTER_PICTURE);
    return out;
}

PictureEncoder state_update_encoder() {
    return PictureEncoder(std::string(BEFORE_PICTURE), std::string(AFTER_PICTURE));
}

std::optional<std::string> held_state_update_payload(GuiState& state) {
    return state.account_state.with([](const std::optional<AppState>& held) -> std::optional<std::string> {
        if (!held) return std::nullopt;
        return state_update_payload(*held);
    });
}

// If one publisher takes picture 7 and another takes 8 and emits it first, the first then finds 7
// < 8 and drops its own.
bool publish_state_update(AppHandle& app, GuiState& state, PictureLine describe, PictureEncoder* encoder,
                          DeliveryNotice taken) {
    std::uint64_t number = 0;
    std::string line;
    auto payload = state.account_state.with([&](const std::optional<AppState>& held) -> std::optional<PictureText> {
        if (!held) return std::nullopt;
        // Counted under the same lock as the encoding, so a higher number never holds an older
        // state.
        number = ++state.pictures_taken;
        if (describe) line = describe(*held);
        return encoder ? encoder->take(*held) : PictureText(state_update_payload(*held));
    });
    if (!payload) return false;
    // Runs with neither lock held, between taking the picture and emitting it, which is where
    // another publisher can overtake.
    if (state.hooks.picture_taken) state.hooks.picture_taken();
    // Held through the emit, so no other picture can slip in between the comparison and the
    // sending.
    std::lock_guard publishing(state.publish);
    // Still true: false is kept for having no account state at all.
    if (number < state.last_picture_emitted) return true;  // it would take back what the page shows
    state.last_picture_emitted = number;
    if (describe) log_line(line);
    app.emit_pieces(STATE_UPDATE_EVENT, std::move(*payload), std::move(taken));
    return true;
}

void emit_connection_status(AppHandle& app, bool connected, const std::optional<std::string>& account,
                            std::string_view status) {
    std::string out;
    JsonWriter w(out);
    w.begin_object()
        .key("connected")
        .boolean(connected)
        .key("account")
        .opt_string(account)
        .key("status")
        .string(status);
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
