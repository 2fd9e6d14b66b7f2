// The trading commands: place an order, close all or part of a symbol's
// position, cancel a working order, close a position by its code.
#pragma once

#include <optional>
#include <string>

#include "commands/command_context.hpp"
#include "model/app_state.hpp"
#include "model/order_ticket.hpp"

namespace qmx::gui {

Task<CommandAnswer> place_order_command(CommandContext ctx);
Task<CommandAnswer> close_symbol_position_command(CommandContext ctx);
Task<CommandAnswer> cancel_order_command(CommandContext ctx);
Task<CommandAnswer> close_position_command(CommandContext ctx);

// The id of the first instrument whose symbol is `upper_symbol`.
std::optional<std::string> instrument_id_for(const AppState& state, const std::string& upper_symbol);
// Closing when the order reduces the first position in `upper_symbol`.
std::optional<PositionEffect> position_effect_for(const AppState& state, const std::string& upper_symbol,
                                                  std::optional<Side> side);
// How much a closing order asks for: never more than the position, at least
// one share of a position of one share or more.
double closing_quantity(double net_quantity, double fraction);

}  // namespace qmx::gui
