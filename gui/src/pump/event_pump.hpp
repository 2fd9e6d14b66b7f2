// The event pump: one per broker session, on a blocking-pool thread. It
// starts the session's event threads, journals orders, relays short-locate
// news, applies every event to the account picture and publishes it.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/app_handle.hpp"
#include "kernel/gui_state.hpp"
#include "model/broker.hpp"

namespace qmx::gui {

// The length, in characters, to which an event's debug text is cut.
inline constexpr std::size_t EVENT_LOG_LIMIT = 200;

// Runs until the user disconnects, the session is replaced or its channel
// closes. A session that ends by itself is disconnected and the page told.
void event_pump(std::shared_ptr<AppHandle> app, EventStarter start_events, std::shared_ptr<GuiState> state,
                std::uint64_t session_id);

// The disconnect steps for a session that ended without the user: only while
// it is still the held session and the user has not disconnected.
void end_lost_session(AppHandle& app, GuiState& state, std::uint64_t session_id);

}  // namespace qmx::gui
