// GuiState: the one state object of the command layer, shared by every
// command task and every event pump. Six parts, each behind its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "config/config.hpp"
#include "journal/order_log.hpp"
#include "kernel/locked.hpp"
#include "kernel/runtime.hpp"
#include "model/app_state.hpp"
#include "model/broker.hpp"

namespace qmx::gui {

// One opened broker session as the command layer holds it. Its id tells a
// session's own pump and journal apart from those of a later session.
struct HeldSession {
    HeldSession(std::shared_ptr<Broker> b, std::uint64_t i) : broker(std::move(b)), id(i) {}
    std::shared_ptr<Broker> broker;
    const std::uint64_t id;

    // Broker::disconnect runs at most once per session, whoever ends it.
    void disconnect_broker() {
        if (!disconnect_called.exchange(true) && broker) broker->disconnect();
    }

private:
    std::atomic<bool> disconnect_called{false};
};

// The journal's sending end, with the session that started it.
struct HeldJournal {
    OrderLogSender tx;
    std::uint64_t session_id = 0;
};

// What tests replace: the session opener, the settings path, the journal's
// start, the clock, the pump's timings and the runtime.
struct GuiHooks {
    Runtime* runtime = nullptr;                                    // default: Runtime::shared()
    std::function<Result<BrokerSession>(Config)> open_session;     // none: open_broker_session
    std::function<Result<std::filesystem::path>()> settings_path;  // default: config_path
    std::function<std::expected<OrderLogSender, std::string>(std::filesystem::path, OrderLoggerOptions)>
        start_journal;                                                  // default: start_order_logger
    std::function<std::chrono::system_clock::time_point()> now;         // default: the system clock
    std::optional<std::chrono::milliseconds> event_poll_timeout;        // none: the pump's EVENT_POLL_TIMEOUT
    std::optional<std::chrono::nanoseconds> publish_frame;              // none: the pump's PUBLISH_FRAME
    std::function<std::chrono::steady_clock::time_point()> pump_clock;  // default: the steady clock
    // Runs once the pump has found its session current, right before it applies the event.
    std::function<void()> pump_checked;
    // Runs once a picture for the page is taken, before it is emitted.
    std::function<void()> picture_taken;
    // Runs on the blocking pool once a refresh has its lists, before they are applied.
    std::function<void()> refresh_fetched;
    // Runs once connect has stored its session, before it tells the page.
    std::function<void()> session_stored;
};

// How many whole lists of each kind the account state has taken from the
// session's stream. A refresh reads them before it asks the broker: a list
// it fetched never replaces one the stream delivered meanwhile.
struct StreamLists {
    std::uint64_t positions = 0;
    std::uint64_t orders = 0;
    bool operator==(const StreamLists&) const = default;
};

struct GuiState {
    explicit GuiState(std::optional<Config> loaded, GuiHooks hooks = {}, std::shared_future<void> start_work = {});

    // Each part is locked on its own and released before the next is taken.
    // Where two are held together (only the refresh: account_state, then
    // order_log_tx) they are taken in declaration order; session_change is
    // taken before any part, publish after account_state is released.
    Locked<bool> connected{false};
    Locked<bool> user_disconnected{false};
    Locked<std::optional<AppState>> account_state;
    Locked<std::optional<Config>> config;
    Locked<std::shared_ptr<HeldSession>> broker;
    Locked<std::optional<HeldJournal>> order_log_tx;

    // Serialises storing a session against a pump ending its lost session, and
    // a pump's event (journalled, then applied) against a refresh's lists, so
    // neither undoes half of the other. Held only for lock sections, never
    // across a wait or an emit.
    std::mutex session_change;

    // Pictures of account_state reach the page in the order they were taken:
    // each is numbered in the lock section that encodes it and emitted with
    // `publish` held, where one older than the last emitted is dropped (the
    // newer one shows all it did). No part is locked while it is held; the
    // emit under it only queues the event for the window's thread.
    std::mutex publish;
    std::uint64_t pictures_taken = 0;        // changed only inside an account_state section
    std::uint64_t last_picture_emitted = 0;  // guarded by publish

    StreamLists stream_lists;  // changed and read only inside an account_state section

    Runtime& runtime;
    const GuiHooks hooks;
    // Ready once the start's work in the credential store (moving a login
    // older versions left in the file) has ended; none: nothing to wait for.
    // Commands that read the login or write the settings file wait for it,
    // on the blocking pool only.
    const std::shared_future<void> start_work;

    std::uint64_t next_session_id() { return ++session_ids_; }

    // Counts the user's disconnects, changed only under session_change: a
    // connect whose count moved while it opened its session was overtaken by
    // a disconnect, and the last action wins.
    std::uint64_t disconnects = 0;  // guarded by session_change

private:
    std::atomic<std::uint64_t> session_ids_{0};
};

inline bool start_work_done(const GuiState& state) {
    return !state.start_work.valid() || state.start_work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

inline void wait_for_start_work(const GuiState& state) {
    if (state.start_work.valid()) state.start_work.wait();
}

// The broker of the held session, or null when none is held.
inline std::shared_ptr<Broker> held_broker(GuiState& state) {
    return state.broker.with([](auto& held) { return held ? held->broker : std::shared_ptr<Broker>(); });
}

}  // namespace qmx::gui
