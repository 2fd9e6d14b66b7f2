// Places an order given as the page sends it: the command's reading, then
// the broker, so a broker's tests speak in the texts its users send.
#pragma once

#include "model/broker.hpp"
#include "model/order_check.hpp"

namespace qmx::test {

inline Result<std::string> place_texts(Broker& broker, const OrderTexts& texts,
                                       std::optional<PositionEffect> effect = std::nullopt,
                                       std::optional<std::string> instrument_id = std::nullopt) {
    auto ticket = read_order_ticket(texts);
    if (!ticket) return fail(std::move(ticket.error()));
    ticket->position_effect = effect;
    ticket->instrument_id = std::move(instrument_id);
    return broker.place_order(*ticket);
}

}  // namespace qmx::test
