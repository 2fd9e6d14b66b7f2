/*
 * Runs the account switch as one coroutine: read the target, check that it is paper money unless
 * the settings waive that, ask the broker, then tell the page. Each refusal returns early with a
 * text for the user, so events go out only after the broker has agreed.
 */
#include "commands/account_commands.hpp"

#include "base/debug_switch.hpp"
#include "commands/args.hpp"
#include "commands/broker_call.hpp"
#include "commands/refresh.hpp"
#include "kernel/gui_debug.hpp"
#include "pump/page_events.hpp"

namespace qmx::gui {

bool is_paper_account(const AppState& state, const std::string& account_id) {
    // An account whose paper flag is unset counts as live, and so does an id that is not in the
    // list.
    for (const auto& account : state.accounts)
        if (account.id == account_id) return account.paper_money.value_or(false);
    return false;
}

namespace {
void debug(const std::string& line) {
    if (gui_debug_enabled()) log_line(line);
}
}  // namespace

Task<CommandAnswer> switch_account_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto target = args.text("accountId");
    if (args.failed()) co_return std::unexpected(args.error());
    GuiState& st = *ctx.state;
    debug("[gui-switch] switch_account called: target=" + target);

    // With no settings loaded the check is not waived.
    bool waived = st.config.with([](const std::optional<Config>& c) { return c && c->account.allow_live; });
    if (!waived) {
        // Before any state is held no account can be shown to be paper, so the switch is blocked.
        bool paper = st.account_state.with(
            [&](const std::optional<AppState>& held) { return held && is_paper_account(*held, target); });
        if (!paper)
            co_return std::unexpected("Blocked: " + target +
                                      " is a live account (enable Allow Live Accounts in config)");
    }
    auto broker = held_broker(st);
    if (!broker) co_return std::unexpected(std::string(NOT_CONNECTED));
    debug("[gui-switch] calling handle.switch_account...");
    auto do_switch = [target](Broker& b) { return b.switch_account(target); };
    auto switched = co_await run_on_broker(st, std::move(broker), std::move(do_switch), "Switch failed: ");
    if (!switched) {
        if (switched.error().broker_error)
            debug("[gui-switch] switch failed: " + switched.error().broker_error->display());
        co_return std::unexpected(std::move(switched.error().answer));
    }
    debug("[gui-switch] switch succeeded");
    debug("[gui-switch] emitting connection-status for account=" + target);
    // The page hears of the new account first, then gets the refreshed state.
    emit_connection_status(*ctx.app, true, target, STATUS_CONNECTED);
    co_await refresh_and_emit(ctx.app, ctx.state);
    co_return JSON_NULL;
}

}  // namespace qmx::gui
