// Switching the session to another of its accounts, with the live-account
// check that the settings' allow_live waives.
#pragma once

#include <string>

#include "commands/command_context.hpp"
#include "model/app_state.hpp"

namespace qmx::gui {

Task<CommandAnswer> switch_account_command(CommandContext ctx);

// True when the first account with this exact id is a paper account.
bool is_paper_account(const AppState& state, const std::string& account_id);

}  // namespace qmx::gui
