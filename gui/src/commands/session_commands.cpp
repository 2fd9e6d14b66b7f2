#include "commands/session_commands.hpp"

#include "base/debug_switch.hpp"
#include "commands/open_broker_session.hpp"
#include "commands/refresh.hpp"
#include "commands/settings_for_login.hpp"
#include "json/json_writer.hpp"
#include "model/page_json.hpp"
#include "pump/event_pump.hpp"
#include "pump/page_events.hpp"

namespace qmx::gui {

std::filesystem::path journal_path(const std::filesystem::path& settings_file) {
    return settings_file.parent_path() / "orders.db";
}

namespace {

// An opened session that will not be kept: end it off the worker threads.
Task<void> release_session(GuiState& state, std::shared_ptr<HeldSession> held, EventStarter start_events) {
    start_events = nullptr;  // releases the stream or subscriptions it holds
    auto end = [held] { held->disconnect_broker(); };
    co_await state.runtime.blocking(std::move(end));
}

// Under session_change: a disconnect came after `before` was read.
bool overtaken_by_disconnect(GuiState& state, std::uint64_t before) {
    std::lock_guard change(state.session_change);
    return state.disconnects != before;
}

}  // namespace

Task<CommandAnswer> connect_command(CommandContext ctx) {
    GuiState& st = *ctx.state;
    auto held_settings = st.config.get();
    if (!held_settings) co_return std::unexpected(std::string("No config loaded. Press Escape to configure."));
    // Settings another user can change never lead to a login. The login may
    // still be on its way from the settings file to the store; a TWS session
    // signs in without it, and never waits on the store.
    auto check = [&st, held = *held_settings] {
        if (held.broker.broker_type != BrokerType::Ibkr) wait_for_start_work(st);
        return settings_for_login(st, held);
    };
    auto checked = co_await st.runtime.blocking(std::move(check));
    if (!checked) co_return std::unexpected("Task join error: " + checked.error());
    if (!*checked) co_return std::unexpected(std::move(checked->error()));
    auto config = std::move(**checked);
    if (config.hotkeys != held_settings->hotkeys) emit_hotkeys_updated(*ctx.app);
    const std::uint64_t disconnects_before = [&] {
        std::lock_guard change(st.session_change);
        return st.disconnects;
    }();
    auto open = [&st, config = std::move(config)]() mutable {
        if (st.hooks.open_session) return st.hooks.open_session(std::move(config));
        return open_broker_session(std::move(config));
    };
    auto opened = co_await st.runtime.blocking(std::move(open));
    if (!opened) co_return std::unexpected("Task join error: " + opened.error());
    if (!*opened) co_return std::unexpected("Connection failed: " + opened->error().display());
    BrokerSession session = std::move(**opened);
    const std::uint64_t id = st.next_session_id();
    auto held = std::make_shared<HeldSession>(session.broker, id);

    // The journal's place is known before anything is stored, so a session
    // is never left half set up.
    auto settings = st.hooks.settings_path();
    if (!settings) {
        co_await release_session(st, held, std::move(session.start_events));
        co_return std::unexpected("Failed to determine DB path: " + settings.error().display());
    }

    std::shared_ptr<HeldSession> replaced;
    bool overtaken = false;
    {
        std::lock_guard change(st.session_change);
        overtaken = st.disconnects != disconnects_before;
        if (!overtaken) {
            replaced = st.broker.with([&](std::shared_ptr<HeldSession>& slot) { return std::exchange(slot, held); });
            st.account_state.set(session.initial_state);
            st.connected.set(true);
            st.user_disconnected.set(false);
        }
    }
    // A replaced session ends here; its pump sees it is no longer current.
    // Without a thread for it, it ends on this one rather than stay live.
    if (replaced && !st.runtime.run_blocking([replaced] { replaced->disconnect_broker(); }))
        replaced->disconnect_broker();
    if (!overtaken && st.hooks.session_stored) st.hooks.session_stored();
    // A disconnect that ran after the store has ended this session (and told
    // the page): the page must not be told it is connected after that.
    if (overtaken || overtaken_by_disconnect(st, disconnects_before)) {
        co_await release_session(st, held, std::move(session.start_events));
        co_return std::unexpected(std::string("Connect cancelled by disconnect"));
    }

    emit_connection_status(*ctx.app, true, session.initial_state.current_account_id(), STATUS_CONNECTED);
    publish_state_update(*ctx.app, st);

    std::optional<std::string> journal_error;
    auto opening = std::make_shared<OrderLogOpening>();
    bool journal_started = false;
    OrderLoggerOptions journal_options;
    journal_options.opening = opening;
    if (auto journal = st.hooks.start_journal(journal_path(*settings), std::move(journal_options))) {
        st.order_log_tx.set(HeldJournal{std::move(*journal), id});
        journal_started = true;
    } else {
        journal_error = "Failed to start order logger: " + journal.error();
        // The replaced session's journal must not go on taking this session's orders.
        auto earlier = st.order_log_tx.with([&](std::optional<HeldJournal>& j) -> std::optional<HeldJournal> {
            if (!j || j->session_id == id) return std::nullopt;
            return std::exchange(j, std::nullopt);
        });
        if (earlier) earlier->tx.send(OrderLogShutdown{});
    }

    // The stream starts first: a refresh waits on the server's answers, and
    // quotes and order updates must not wait with it.
    bool pumping = st.runtime.run_blocking(
        [app = ctx.app, start = std::move(session.start_events), state = ctx.state, id]() mutable {
            event_pump(std::move(app), std::move(start), std::move(state), id);
        });
    if (!pumping) {
        end_lost_session(*ctx.app, st, id);
        co_return std::unexpected(std::string("Task join error: no blocking thread could be started"));
    }
    co_await refresh_and_emit(ctx.app, ctx.state);
    if (journal_error) co_return std::unexpected(*journal_error);
    // The session trades, but the trader must know its orders are not being
    // journalled: told once, by this answer (the log says it for each try).
    if (journal_started) {
        auto wait = [opening] { return opening->failure_within(ORDER_LOG_OPEN_WAIT); };
        auto failure = co_await st.runtime.blocking(std::move(wait));
        if (failure && *failure)
            co_return std::unexpected("Failed to start order logger: " + **failure +
                                      "; orders are not being journalled");
    }
    co_return JSON_NULL;
}

Task<CommandAnswer> disconnect_command(CommandContext ctx) {
    GuiState& st = *ctx.state;
    {
        std::lock_guard change(st.session_change);
        ++st.disconnects;  // a connect still opening its session gives it up
        st.user_disconnected.set(true);
    }
    st.connected.set(false);
    auto held = st.broker.get();
    if (held) {
        auto end = [held] { held->disconnect_broker(); };
        auto joined = co_await st.runtime.blocking(std::move(end));
        (void)joined;  // a failed join changes nothing below
    }
    // Clears the session it ended; one stored meanwhile by a connect stays.
    st.broker.with([&](std::shared_ptr<HeldSession>& slot) {
        if (!held || slot == held) slot = nullptr;
    });
    auto journal = st.order_log_tx.with([](std::optional<HeldJournal>& j) { return std::exchange(j, std::nullopt); });
    if (journal) journal->tx.send(OrderLogShutdown{});
    emit_connection_status(*ctx.app, false, std::nullopt, STATUS_DISCONNECTED);
    co_return JSON_NULL;
}

Task<CommandAnswer> get_state_command(CommandContext ctx) {
    GuiState& st = *ctx.state;
    bool connected = st.connected.get();
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("connected").boolean(connected);
    st.account_state.with([&](const std::optional<AppState>& held) {
        if (!held) {
            w.key("account").null().key("state").null();
            return;
        }
        w.key("account").opt_string(held->current_account_id()).key("state");
        write_app_state(w, *held);
    });
    w.end_object();
    co_return out;
}

Task<CommandAnswer> refresh_command(CommandContext ctx) {
    co_await refresh_and_emit(ctx.app, ctx.state);
    co_return JSON_NULL;
}

Task<CommandAnswer> close_window_command(CommandContext ctx) {
    auto closed = ctx.app->close_window();
    if (!closed) co_return std::unexpected(closed.error());
    co_return JSON_NULL;
}

}  // namespace qmx::gui
