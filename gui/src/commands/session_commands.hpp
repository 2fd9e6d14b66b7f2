// The commands that manage the broker session as a whole, the refresh, and
// the two commands of the frame itself.
#pragma once

#include <filesystem>

#include "commands/command_context.hpp"

namespace qmx::gui {

Task<CommandAnswer> connect_command(CommandContext ctx);
Task<CommandAnswer> disconnect_command(CommandContext ctx);
Task<CommandAnswer> get_state_command(CommandContext ctx);
Task<CommandAnswer> refresh_command(CommandContext ctx);
Task<CommandAnswer> close_window_command(CommandContext ctx);

// orders.db in the settings file's folder.
std::filesystem::path journal_path(const std::filesystem::path& settings_file);

}  // namespace qmx::gui
