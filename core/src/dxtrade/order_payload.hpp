// The JSON bodies of order placement and position closing, written with
// their keys in the order the server's browser client sends them.
#pragma once

#include <optional>
#include <string>

#include "model/core_error.hpp"

namespace qmx {

struct OrderRequest {
    std::string account_id;  // empty when none is selected
    std::optional<std::string> route;  // DXBRO_ROUTING, when the session has one
    std::string symbol;
    std::string side;
    std::string order_type;
    double quantity = 0;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string time_in_force;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
    std::string request_id;
};

// Fails for a quantity the wire cannot carry (not finite, or a whole number
// beyond 64 bits), which would otherwise become a different order.
Result<std::string> order_payload(const OrderRequest& order);

std::string close_position_payload(const std::optional<std::string>& account_id, const std::string& position_code,
                                   const std::string& symbol, const std::string& request_id);

}  // namespace qmx
