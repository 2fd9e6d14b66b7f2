// The five events the page listens to, their payloads, and the emitters the
// commands and the pump share. Emitters take no GuiState lock: callers hand
// them values (or encoded text) taken out under their own lock sections, all
// but the picture of the account state, which its publisher takes itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/app_handle.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"
#include "model/short_locate.hpp"

namespace qmx::gui {

struct GuiState;

inline constexpr std::string_view STATE_UPDATE_EVENT = "state-update";
inline constexpr std::string_view CONNECTION_STATUS_EVENT = "connection-status";
inline constexpr std::string_view HOTKEYS_UPDATED_EVENT = "hotkeys-updated";
inline constexpr std::string_view SHORT_LOCATE_UPDATE_EVENT = "short-locate-update";
inline constexpr std::string_view SHORT_LOCATE_DESTINATIONS_EVENT = "short-locate-destinations";

inline constexpr std::string_view STATUS_CONNECTED = "Connected";
inline constexpr std::string_view STATUS_DISCONNECTED = "Disconnected";

// {"state":<AppState>}
std::string state_update_payload(const AppState& state);
// An encoder whose texts are these payloads, made with its kept texts.
PictureEncoder state_update_encoder();
// The payload for the account state held right now, encoded under its lock
// without copying it; none when no account state is held.
std::optional<std::string> held_state_update_payload(GuiState& state);

// The log line of a picture that goes out, made while it is taken.
using PictureLine = std::string (*)(const AppState&);

// The one way a "state-update" goes out: the account state held right now,
// unless a picture taken after it reached the page first. False when no
// account state is held. A publisher that keeps an encoder passes it; the
// notice fires once the page has taken the picture, or at once when none
// goes out.
bool publish_state_update(AppHandle& app, GuiState& state, PictureLine describe = nullptr,
                          PictureEncoder* encoder = nullptr, DeliveryNotice taken = {});

void emit_connection_status(AppHandle& app, bool connected, const std::optional<std::string>& account,
                            std::string_view status);
void emit_short_locate_update(AppHandle& app, const ShortLocateRequest& request);
void emit_short_locate_destinations(AppHandle& app, const std::vector<std::string>& destinations);
void emit_hotkeys_updated(AppHandle& app);

}  // namespace qmx::gui
