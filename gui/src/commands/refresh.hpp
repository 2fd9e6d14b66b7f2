// The refresh: a fresh snapshot from the broker (positions, open orders and a
// request for the day's order history), applied to the account picture,
// journalled, and published to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/app_handle.hpp"
#include "kernel/gui_state.hpp"
#include "kernel/task.hpp"
#include "model/broker.hpp"
#include "model/order_list.hpp"

namespace qmx::gui {

inline constexpr const char* ORDER_HISTORY_ZONE = "America/New_York";
// Used for the window's start only when New York's midnight does not exist.
inline constexpr std::int64_t ORDER_HISTORY_FALLBACK_MS = 64'800'000;

// The current New York trading day up to now, in Unix milliseconds.
struct OrderHistoryWindow {
    std::int64_t from_ms;
    std::int64_t to_ms;
    bool operator==(const OrderHistoryWindow&) const = default;
};

OrderHistoryWindow order_history_window(std::chrono::system_clock::time_point now);

struct RefreshSnapshot {
    std::optional<std::vector<Position>> positions;  // none: the request failed (or the lists come by stream)
    std::optional<OrderList> orders;
};

// A broker whose positions and orders arrive over its stream answers empty
// lists here; applying them would wipe what the stream delivered.
bool lists_come_by_stream(const Broker& broker);

// The blocking half: positions, orders, then the history request, each once.
// The clock is read after the two lists, so the window reaches the moment
// the history is asked for.
RefreshSnapshot refresh_snapshot(Broker& broker, const std::function<std::chrono::system_clock::time_point()>& clock);

// Awaited by its callers; whatever it meets is printed or ignored.
Task<void> refresh_and_emit(std::shared_ptr<AppHandle> app, std::shared_ptr<GuiState> state);

}  // namespace qmx::gui
