// The JSON bodies of order placement and position closing, written with
// their keys in the order the server's browser client sends them.
#pragma once

#include <optional>
#include <string>

#include "base/core_error.hpp"
#include "model/order_ticket.hpp"

namespace qmx {

// Where an order goes, and the id the server tells it apart by.
struct OrderEnvelope {
    std::string account_id;            // empty when none is selected
    std::optional<std::string> route;  // DXBRO_ROUTING, when the session has one
    std::string request_id;
};

// An order DXtrade can carry; only carried_order makes one, so a payload is
// never written for an order that was not checked. It refers to the ticket.
class CarriedOrder {
public:
    const OrderTicket& ticket() const { return ticket_; }

private:
    explicit CarriedOrder(const OrderTicket& ticket) : ticket_(ticket) {}
    friend Result<CarriedOrder> carried_order(const OrderTicket& order);
    const OrderTicket& ticket_;
};

// What a DXtrade order cannot carry, refused with the reading's texts: the
// prices its type names, then a time in force other than DAY and GTC; then a
// quantity the wire cannot carry (not finite, or a whole number beyond 64
// bits), which would otherwise become a different order.
Result<CarriedOrder> carried_order(const OrderTicket& order);

std::string order_payload(const CarriedOrder& order, const OrderEnvelope& envelope);

std::string close_position_payload(const std::optional<std::string>& account_id, const std::string& position_code,
                                   const std::string& symbol, const std::string& request_id);

}  // namespace qmx
