// Reading trading records from broker JSON. Any field may be missing or null
// (absent); a field of the wrong JSON kind fails its record and whatever
// holds it, except where a reader is lenient (ids as numbers, an order's
// quantities and prices that are not numbers). Errors are CoreError::Json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.hpp"
#include "model/account.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/position.hpp"

namespace qmx {

// A record is an object (unknown keys skipped) or an array of its fields in
// declaration order.
Result<Order> deserialize_order(const nlohmann::json& v);
Result<OrderLeg> deserialize_order_leg(const nlohmann::json& v);
Result<Position> deserialize_position(const nlohmann::json& v);
Result<Instrument> deserialize_instrument(const nlohmann::json& v);
// null gives absent.
Result<std::optional<PositionKey>> deserialize_position_key(const nlohmann::json& v);
Result<std::optional<AccountMetrics>> deserialize_account_metrics(const nlohmann::json& v);

// Lists: a JSON array; the first element that fails fails the whole list.
Result<std::vector<Order>> deserialize_orders(const nlohmann::json& v);
Result<std::vector<Position>> deserialize_positions(const nlohmann::json& v);
Result<std::vector<Instrument>> deserialize_instruments(const nlohmann::json& v);

// Straight from JSON text: a repeated record key and nesting at the depth
// limit are errors, and errors carry " at line L column C".
Result<Instrument> deserialize_instrument_text(std::string_view text);

// Lenient text: a string as is, a number as its number text, a bool, array
// or object as compact JSON; null gives absent.
std::optional<std::string> opt_string_from_any(const nlohmann::json& v);
Result<std::optional<std::string>> opt_string_from_any_text(std::string_view text);

// Lenient float: any number; everything else gives absent.
std::optional<double> opt_float_from_any(const nlohmann::json& v);

}  // namespace qmx
