// One open position and the key that identifies it at the broker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qmx {

struct PositionKey {
    std::optional<std::string> instrument_id;
    std::optional<std::string> position_code;  // closing a single position names it

    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> account_id;
    std::optional<PositionKey> position_key;
    std::optional<double> quantity;  // positive long, negative short
    std::optional<double> cost;
    std::optional<double> cost_basis;
    std::optional<double> open_cost;
    std::optional<double> margin_rate;
    std::optional<int64_t> time;
    std::optional<int64_t> modified_time;
    std::optional<std::string> user_login;
    std::optional<nlohmann::json> take_profit;
    std::optional<nlohmann::json> stop_loss;
    // When absent, the account state fills it from the instrument list.
    std::optional<std::string> symbol;

    bool operator==(const Position&) const = default;
};

}  // namespace qmx
