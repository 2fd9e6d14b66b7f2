// The settings dialog's commands: read and save the settings and the stored
// login, save the theme, and hand the page its hotkeys.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "commands/command_context.hpp"

namespace qmx::gui {

// How long get_config waits for the stored login (and for its move to the
// store at start) before it answers without the user name.
inline constexpr std::chrono::seconds GET_CONFIG_STORE_BOUND{2};

Task<CommandAnswer> get_config_command(CommandContext ctx);
Task<CommandAnswer> save_config_command(CommandContext ctx);
Task<CommandAnswer> save_theme_command(CommandContext ctx);
Task<CommandAnswer> get_hotkeys_command(CommandContext ctx);

// A settings file that exists but did not load is kept as config.toml.bak
// before it is replaced, so one typo never costs the user their hotkeys. The
// error is "Failed to back up {path}: {reason}".
std::expected<void, std::string> keep_unloaded_settings(const std::filesystem::path& settings_file);

}  // namespace qmx::gui
