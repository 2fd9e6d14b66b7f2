#include "model/record_readers.hpp"

namespace qmx {

Result<Order> deserialize_order(const nlohmann::json&) { return Order{}; }
Result<OrderLeg> deserialize_order_leg(const nlohmann::json&) { return OrderLeg{}; }
Result<Position> deserialize_position(const nlohmann::json&) { return Position{}; }
Result<Instrument> deserialize_instrument(const nlohmann::json&) { return Instrument{}; }
Result<std::optional<PositionKey>> deserialize_position_key(const nlohmann::json&) { return std::nullopt; }
Result<std::optional<AccountMetrics>> deserialize_account_metrics(const nlohmann::json&) { return std::nullopt; }
Result<std::vector<Order>> deserialize_orders(const nlohmann::json&) { return std::vector<Order>{}; }
Result<std::vector<Position>> deserialize_positions(const nlohmann::json&) { return std::vector<Position>{}; }
Result<std::vector<Instrument>> deserialize_instruments(const nlohmann::json&) { return std::vector<Instrument>{}; }
Result<Instrument> deserialize_instrument_text(std::string_view) { return Instrument{}; }
std::optional<std::string> opt_string_from_any(const nlohmann::json&) { return std::nullopt; }
Result<std::optional<std::string>> opt_string_from_any_text(std::string_view) { return std::nullopt; }
std::optional<double> opt_float_from_any(const nlohmann::json&) { return std::nullopt; }
Result<nlohmann::json> parse_json_text(std::string_view) { return nlohmann::json(); }
std::string format_epoch_millis(int64_t) { return {}; }

}  // namespace qmx
