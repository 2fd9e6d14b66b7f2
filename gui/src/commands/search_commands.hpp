// The order bar's symbol field: look a typed symbol up (the account
// picture's instruments first, then the broker) and subscribe to quotes.
#pragma once

#include <optional>
#include <string>

#include "commands/command_context.hpp"
#include "model/text_map.hpp"

namespace qmx::gui {

Task<CommandAnswer> search_symbol_command(CommandContext ctx);
Task<CommandAnswer> subscribe_quotes_command(CommandContext ctx);

// "ETB" or "HTB" from the first key containing "EASY_TO_BORROW"; none without one.
std::optional<std::string> borrow_status_from_fields(const std::optional<TextMap>& fields);

}  // namespace qmx::gui
