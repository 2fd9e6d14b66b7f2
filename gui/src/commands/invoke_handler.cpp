#include "commands/invoke_handler.hpp"

#include <array>
#include <string_view>

#include "commands/account_commands.hpp"
#include "commands/command_context.hpp"
#include "commands/order_commands.hpp"
#include "commands/search_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/short_locate_commands.hpp"
#include "commands/version.hpp"

namespace qmx::gui {

namespace {

// Where a command's task begins. The orders begin on the dispatching thread,
// so a hotkey reaches the broker without waiting for a free worker.
enum class Start { OnWorker, Here };

struct CommandEntry {
    std::string_view name;
    CommandBody body;  // null for get_version, answered without a task
    Start start = Start::OnWorker;
};

// The page's command table, in dispatch order.
constexpr std::array<CommandEntry, 21> COMMANDS{{
    {"connect", connect_command},
    {"disconnect", disconnect_command},
    {"switch_account", switch_account_command},
    {"get_state", get_state_command},
    {"close_window", close_window_command},
    {"get_config", get_config_command},
    {"save_config", save_config_command},
    {"save_theme", save_theme_command},
    {"search_symbol", search_symbol_command},
    {"place_order", place_order_command, Start::Here},
    {"cancel_order", cancel_order_command},
    {"close_position", close_position_command},
    {"get_hotkeys", get_hotkeys_command},
    {"close_symbol_position", close_symbol_position_command, Start::Here},
    {"subscribe_quotes", subscribe_quotes_command},
    {"refresh", refresh_command},
    {"get_version", nullptr},
    {"get_short_locate_destinations", get_short_locate_destinations_command},
    {"request_short_locate", request_short_locate_command},
    {"accept_short_locate", accept_short_locate_command},
    {"decline_short_locate", decline_short_locate_command},
}};

// Runs one command and answers the page exactly once, whatever happens: a
// command that cannot reach a worker answers at once where it was invoked.
Task<void> run_command(CommandBody body, Start start, CommandContext ctx,
                       std::move_only_function<void(CommandAnswer)> reply) {
    CommandAnswer answer;
    try {
        if (start == Start::OnWorker) co_await ctx.state->runtime.schedule();
        answer = co_await body(std::move(ctx));
    } catch (...) {
        answer = std::unexpected("Task join error: " + describe_escaped(std::current_exception()));
    }
    reply(std::move(answer));
}

}  // namespace

bool invoke_handler(const std::shared_ptr<GuiState>& state, const std::shared_ptr<AppHandle>& app,
                    Invocation& invocation) {
    for (const auto& entry : COMMANDS) {
        if (entry.name != invocation.command) continue;
        if (!entry.body) {
            invocation.reply(json_text(VERSION_TEXT));
            return true;
        }
        Invocation taken = std::move(invocation);
        auto task = run_command(entry.body, entry.start,
                                CommandContext{state, app, std::move(taken.command), std::move(taken.args_json)},
                                std::move(taken.reply));
        state->runtime.start_here(std::move(task));
        return true;
    }
    return false;
}

}  // namespace qmx::gui
