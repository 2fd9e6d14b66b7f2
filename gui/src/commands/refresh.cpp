/*
 * A refresh runs in two halves: refresh_snapshot makes the broker requests on the blocking pool,
 * and refresh_and_emit then merges what came back into account_state. An empty optional in the
 * snapshot means the held list is left alone, whether the request failed, the broker streams its
 * lists, or the stream delivered a newer list during the fetch. That last case is found by
 * comparing stream_lists from before the fetch with its value at the merge. Orders are journalled
 * as they are merged, and the state is published last.
 */
#include "commands/refresh.hpp"

#include <date/tz.h>

#include "base/debug_switch.hpp"
#include "pump/page_events.hpp"

namespace qmx::gui {

OrderHistoryWindow order_history_window(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto to = floor<milliseconds>(now);
    std::int64_t to_ms = to.time_since_epoch().count();
    // The last 18 hours (64,800,000 ms), returned when midnight is nonexistent or the zone lookup
    // throws.
    OrderHistoryWindow fallback{to_ms - ORDER_HISTORY_FALLBACK_MS, to_ms};
    try {
        const date::time_zone* zone = date::locate_zone(ORDER_HISTORY_ZONE);
        auto local_midnight = date::floor<date::days>(zone->to_local(to));
        // The offset must be the one in force at midnight, not at `now`: for 2025-03-10T03:00Z
        // local time is 23:00 EDT on March 9, but that day's midnight was still EST, so the window
        // starts at 05:00Z.
        date::local_info info = zone->get_info(local_midnight);
        if (info.result == date::local_info::nonexistent) return fallback;
        // Twice-existing midnight: the first period gives the earlier instant.
        auto from = date::sys_seconds{local_midnight.time_since_epoch()} - info.first.offset;
        return {duration_cast<milliseconds>(from.time_since_epoch()).count(), to_ms};
    } catch (const std::exception&) {
        return fallback;  // no usable zone data
    }
}

bool lists_come_by_stream(const Broker& broker) { return broker.broker_name() == "dxtrade"; }

RefreshSnapshot refresh_snapshot(Broker& broker, const std::function<std::chrono::system_clock::time_point()>& clock) {
    RefreshSnapshot snap;
    if (auto p = broker.get_positions())
        snap.positions = std::move(*p);
    else
        log_line("[refresh] get_positions failed: " + p.error().display());
    if (auto o = broker.get_orders())
        snap.orders = std::move(*o);
    else
        log_line("[refresh] get_orders failed: " + o.error().display());
    auto window = order_history_window(clock());
    if (auto h = broker.request_order_history(window.from_ms, window.to_ms); !h)
        log_line("[refresh] request_order_history failed: " + h.error().display());
    if (lists_come_by_stream(broker)) {
        snap.positions.reset();
        snap.orders.reset();
    }
    return snap;
}

Task<void> refresh_and_emit(std::shared_ptr<AppHandle> app, std::shared_ptr<GuiState> state) {
    auto broker = held_broker(*state);
    if (!broker) co_return;
    // Copied before the requests start; taken later, it would miss a stream delivery made during
    // the fetch, and the older fetched list would replace it.
    const StreamLists before = state->account_state.with([&](const auto&) { return state->stream_lists; });
    auto snapshot = [broker, state] {
        RefreshSnapshot snap = refresh_snapshot(*broker, state->hooks.now);
        if (state->hooks.refresh_fetched) state->hooks.refresh_fetched();
        return snap;
    };
    auto joined = co_await state->runtime.blocking(std::move(snapshot));
    if (!joined) {
        log_line("[refresh] task join error: " + joined.error());
        co_return;
    }
    RefreshSnapshot& snap = *joined;
    if (snap.positions || snap.orders) {
        std::string account_id = state->account_state.with([](const std::optional<AppState>& held) {
            return held ? held->current_account_id().value_or("") : std::string();
        });
        // A pump's event is journalled and applied whole before or after these lists.
        std::lock_guard change(state->session_change);
        state->account_state.with([&](std::optional<AppState>& held) {
            if (!held) return;
            // A list the stream delivered while these were fetched is the newer one: it stays.
            if (state->stream_lists.positions != before.positions) snap.positions.reset();
            if (state->stream_lists.orders != before.orders) snap.orders.reset();
            if (snap.positions) held->apply_update(event::Positions{account_id, std::move(*snap.positions)});
            if (snap.orders) {
                // The one place two parts are held: account_state, then order_log_tx.
                state->order_log_tx.with([&](const std::optional<HeldJournal>& journal) {
                    // Must run before the list is moved into the event below.
                    if (journal) log_orders(journal->tx, account_id, *snap.orders);
                });
                held->apply_update(event::Orders{account_id, std::move(*snap.orders)});
            }
        });
    }
    // Reached also when both lists are empty, so the page still gets the held state;
    // session_change is already released here.
    publish_state_update(*app, *state);
}

}  // namespace qmx::gui
