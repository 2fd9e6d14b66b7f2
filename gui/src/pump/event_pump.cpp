#include "pump/event_pump.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <variant>

#include "base/debug_switch.hpp"
#include "base/debug_text.hpp"
#include "base/utf8.hpp"
#include "kernel/gui_debug.hpp"
#include "pump/page_events.hpp"
#include "pump/pump_input.hpp"
#include "pump/pump_timings.hpp"

namespace qmx::gui {

namespace {

std::string debug_account(const std::optional<std::string>& id) { return debug_optional(id, append_quoted_as_is); }

std::string picture_line(const AppState& held) {
    return "[gui-ws] emitting state-update: account=" + debug_account(held.current_account_id()) +
           " metrics=" + (held.metrics ? "true" : "false") + " positions=" + std::to_string(held.positions.size()) +
           " orders=" + std::to_string(held.orders.size());
}

// The whole lists an event puts into the picture when it is applied: its
// own, or for an account list the ones buffered for the new current account.
StreamLists lists_brought(const BrokerEvent& event, const AppState& held) {
    if (std::holds_alternative<event::Positions>(event)) return {.positions = 1};
    if (std::holds_alternative<event::Orders>(event)) return {.orders = 1};
    if (auto* accounts = std::get_if<event::Accounts>(&event); accounts && accounts->current_account) {
        const std::string& id = accounts->current_account->id;
        return {.positions = held.pending_positions.contains(id), .orders = held.pending_orders.contains(id)};
    }
    return {};
}

// Prices and short-locate requests are written after the lists in a picture.
bool changes_only_after_head(const BrokerEvent& event) {
    return std::holds_alternative<event::PriceUpdate>(event) || std::holds_alternative<event::ShortLocateUpdate>(event);
}

class Pump {
public:
    Pump(std::shared_ptr<AppHandle> app, std::shared_ptr<GuiState> state, std::uint64_t session_id)
        : app_(std::move(app)), state_(std::move(state)), session_id_(session_id) {}

    // True once the user disconnected or another session took this one's place.
    bool stopped() {
        if (state_->user_disconnected.get()) return true;
        return state_->broker.with([&](const auto& held) { return !held || held->id != session_id_; });
    }

    // Handles one arrived event; false when the pump must end without it. A
    // superseded list is journalled only: the newer one behind it is applied.
    bool handle(BrokerEvent event, bool superseded) {
        if (auto* update = std::get_if<event::ShortLocateUpdate>(&event)) {
            if (stopped()) return false;
            publish_if_pending();  // the page never sees a relay ahead of an older picture
            emit_short_locate_update(*app_, update->request);
        } else if (auto* dest = std::get_if<event::ShortLocateDestinations>(&event)) {
            if (stopped()) return false;
            publish_if_pending();
            emit_short_locate_destinations(*app_, dest->destinations);
        }
        bool debug = gui_debug_enabled() && !superseded;
        std::string text = debug ? std::string(utf8_prefix(fmt_broker_event(event), EVENT_LOG_LIMIT)) : std::string();
        // Checked, journalled and applied in one section: a connect cannot
        // store its session in between and receive this session's event, nor
        // a refresh put its lists between this list's journal and its apply.
        std::lock_guard change(state_->session_change);
        if (stopped()) return false;
        if (state_->hooks.pump_checked) state_->hooks.pump_checked();
        if (auto* orders = std::get_if<event::Orders>(&event)) {
            state_->order_log_tx.with([&](const std::optional<HeldJournal>& journal) {
                if (!journal || journal->session_id != session_id_) return;
                // Superseded lists too: the journal keeps every sighting.
                log_orders(journal->tx, orders->account_id, orders->orders,
                           orders->change ? &*orders->change : nullptr);
            });
        }
        if (superseded) return true;
        bool about_accounts = std::holds_alternative<event::Accounts>(event) ||
                              std::holds_alternative<event::AccountSwitched>(event);
        std::optional<std::string> now_current;
        state_->account_state.with([&](std::optional<AppState>& held) {
            if (!held) return;
            auto before = debug || about_accounts ? held->current_account_id() : std::nullopt;
            const StreamLists brought = lists_brought(event, *held);
            const bool after_head = changes_only_after_head(event);
            bool applied = held->apply_update(std::move(event));
            if (applied) {
                pending_ = true;
                head_may_change_ |= !after_head;
                state_->stream_lists.positions += brought.positions;
                state_->stream_lists.orders += brought.orders;
            }
            auto after = debug || about_accounts ? held->current_account_id() : std::nullopt;
            if (about_accounts && after && after != before) now_current = after;
            if (debug)
                log_line("[gui-ws] event=" + text + " applied=" + (applied ? "true" : "false") +
                         " account_before=" + debug_account(before) + " account_after=" + debug_account(after));
        });
        // Before the picture goes out: an order placed on what the page shows
        // goes to that account.
        if (now_current) {
            auto broker = state_->broker.with([](const auto& held) { return held ? held->broker : nullptr; });
            if (broker) broker->current_account_shown(*now_current);
        }
        return true;
    }

    // One "state-update" with the picture after every event applied so far;
    // false when the session is no longer current and nothing went out.
    bool publish_if_pending() {
        if (!pending_) return true;
        pending_ = false;
        if (stopped()) return false;
        // Counted from the start of the encoding, so a large picture that
        // takes a third of a frame to encode still goes out once a frame.
        const auto frame_start = now();
        in_flight_->store(true);
        DeliveryNotice taken([flag = in_flight_, wake = waker_] {
            flag->store(false);
            if (wake) wake->wake();
        });
        head_may_change_ = false;
        if (publish_state_update(*app_, *state_, gui_debug_enabled() ? picture_line : nullptr, &encoder_,
                                 std::move(taken)))
            next_frame_ = frame_start + state_->hooks.publish_frame.value_or(PUBLISH_FRAME);
        return true;
    }

    // While nothing but prices changed since the last picture, the start of
    // the next one is copied ahead, off the lock and before it is due: the
    // picture of a quote then costs the prices, however large the lists.
    void write_ahead() {
        if (!head_may_change_) encoder_.write_ahead();
    }

    // The page has not yet taken the last picture: a newer one would only
    // queue behind it, so the pending one waits and is encoded once taken.
    bool picture_in_flight() const { return in_flight_->load(); }

    // Publishes when the frame of the last picture is over and the page has
    // taken it; a pending picture otherwise waits.
    bool publish_when_due() {
        if (!pending_ || now() < next_frame_ || picture_in_flight()) return true;
        return publish_if_pending();
    }

    // A relay goes to the page after the picture of the events before it. A
    // picture held for its frame's end, or for the page, is not sent early
    // for it: the relay, and what came after it, wait with it.
    bool waits_for_picture(const BrokerEvent& event) const {
        bool relay = std::holds_alternative<event::ShortLocateUpdate>(event) ||
                     std::holds_alternative<event::ShortLocateDestinations>(event);
        return relay && pending_ && (now() < next_frame_ || picture_in_flight());
    }

    // Waits for events until the pump must end; true when it ended because
    // the user or a newer session stopped it.
    bool run(Receiver<BrokerEvent>& events) {
        // Received, not yet handled. The channel hands over whole pieces (a
        // stream read's events are sent as one), so once all of it is applied
        // the picture never shows half a burst.
        PumpInput input;
        std::deque<BrokerEvent> received;
        waker_ = events.waker();
        auto handle_next = [&] {
            WaitingEvent next = input.pop();
            return handle(std::move(next.event), next.superseded);
        };
        for (;;) {
            while (!input.empty() && !waits_for_picture(input.front().event))
                if (!handle_next()) return true;
            if (!publish_when_due()) return true;
            write_ahead();
            std::chrono::nanoseconds wait = state_->hooks.event_poll_timeout.value_or(EVENT_POLL_TIMEOUT);
            // A picture on its way holds the next one until the page's notice wakes the pump.
            if (pending_ && !picture_in_flight())
                wait = std::clamp<std::chrono::nanoseconds>(next_frame_ - now(), {}, wait);
            switch (events.recv_all_for(wait, received)) {
                case RecvStatus::Timeout:
                    // A picture held for its frame's end must not keep a stopped pump alive.
                    if (stopped()) return true;
                    break;
                case RecvStatus::Closed:
                    // What the session sent before it ended still reaches the page.
                    while (!input.empty())
                        if (!handle_next()) return true;
                    publish_if_pending();  // the last picture before the session ends
                    return false;
                case RecvStatus::Value: input.take(received); break;
            }
        }
    }

private:
    std::chrono::steady_clock::time_point now() const {
        return state_->hooks.pump_clock ? state_->hooks.pump_clock() : std::chrono::steady_clock::now();
    }

    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<GuiState> state_;
    const std::uint64_t session_id_;
    bool pending_ = false;
    // Before it, a new picture waits; a quiet spell lets the next one out at once.
    std::chrono::steady_clock::time_point next_frame_{};
    // Set while the last picture is on its way to the page; cleared by the
    // shell's notice, from the main thread.
    std::shared_ptr<std::atomic<bool>> in_flight_ = std::make_shared<std::atomic<bool>>(false);
    // Ends the pump's wait when the page has taken a picture.
    std::optional<Waker<BrokerEvent>> waker_;
    // The text of the lists that did not change since the last picture.
    PictureEncoder encoder_ = state_update_encoder();
    // An event applied since the last picture may have changed what comes
    // before its prices.
    bool head_may_change_ = true;
};

}  // namespace

void end_lost_session(AppHandle& app, GuiState& state, std::uint64_t session_id) {
    std::shared_ptr<HeldSession> held;
    std::optional<HeldJournal> journal;
    {
        std::lock_guard change(state.session_change);
        if (state.user_disconnected.get()) return;  // the user's disconnect runs its own steps
        held = state.broker.with([&](std::shared_ptr<HeldSession>& current) {
            return current && current->id == session_id ? std::exchange(current, nullptr) : nullptr;
        });
        if (!held) return;  // a newer session is in place: leave it alone
        state.connected.set(false);
        journal = state.order_log_tx.with([&](std::optional<HeldJournal>& j) -> std::optional<HeldJournal> {
            if (!j || j->session_id != session_id) return std::nullopt;
            return std::exchange(j, std::nullopt);
        });
    }
    held->disconnect_broker();
    if (journal) journal->tx.send(OrderLogShutdown{});
    emit_connection_status(app, false, std::nullopt, STATUS_DISCONNECTED);
}

void event_pump(std::shared_ptr<AppHandle> app, EventStarter start_events, std::shared_ptr<GuiState> state,
                std::uint64_t session_id) {
    Pump pump(app, state, session_id);
    bool stopped_by_user = false;
    try {
        auto reader = start_events();
        start_events = nullptr;
        if (reader) {
            // The session's thread ends on its own once the events go unread.
            if (reader->thread.joinable()) reader->thread.detach();
            stopped_by_user = pump.run(reader->events);
        }
    } catch (...) {
        // A pump that dies must not leave the page trading on frozen quotes:
        // its session ends as if the stream had gone.
        log_line("[runtime] event pump failed: " + describe_escaped(std::current_exception()));
        stopped_by_user = false;
    }  // the receiving end goes here, so the session's threads see the pump gone
    if (!stopped_by_user) end_lost_session(*app, *state, session_id);
}

}  // namespace qmx::gui
