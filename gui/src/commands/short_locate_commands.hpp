// The short-locate pane's commands: the known destinations, and requesting,
// accepting and declining a locate. Offers arrive later as events.
#pragma once

#include "commands/command_context.hpp"

namespace qmx::gui {

Task<CommandAnswer> get_short_locate_destinations_command(CommandContext ctx);
Task<CommandAnswer> request_short_locate_command(CommandContext ctx);
Task<CommandAnswer> accept_short_locate_command(CommandContext ctx);
Task<CommandAnswer> decline_short_locate_command(CommandContext ctx);

}  // namespace qmx::gui
