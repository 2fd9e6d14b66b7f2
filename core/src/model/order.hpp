// One order as the broker reports it, with its legs. Every field may be
// absent; absent is not the same as empty text or zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qmx {

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> position_effect;  // "OPENING" or "CLOSING"
    std::optional<double> price;
    std::optional<double> leg_ratio;
    std::optional<double> quantity;
    std::optional<double> filled_quantity;
    std::optional<double> remaining_quantity;
    std::optional<double> average_price;

    bool operator==(const OrderLeg&) const = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> order_id;
    std::optional<std::string> order_code;
    std::optional<int64_t> version;
    std::optional<std::string> client_order_id;
    std::optional<std::string> action_code;
    std::optional<int64_t> leg_count;
    std::optional<std::string> order_type;  // key "type"
    std::optional<std::string> instrument;  // the symbol
    std::optional<std::string> status;
    std::optional<bool> final_status;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issue_time;
    std::optional<std::string> transaction_time;
    std::optional<std::string> order_chain_id;
    std::optional<double> quantity;
    std::optional<double> limit_price;
    std::optional<double> average_price;
    std::optional<double> filled_quantity;
    std::optional<double> remaining_quantity;
    std::optional<std::string> reject_reason;
    std::optional<std::string> time_in_force;
    // Never written for the page; kept as the broker sent them.
    std::optional<nlohmann::json> instruments;
    std::optional<int64_t> created_time;
    std::optional<int64_t> modified_time;
    std::optional<int64_t> last_fill_time;

    bool operator==(const Order&) const = default;
};

}  // namespace qmx
