// An untyped JSON value as text, as account ids and instrument ids need it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qmx {

// null: empty; a string: its content; a number: its number text (floats
// always with a point or an exponent); true/false; arrays and objects:
// compact JSON with object keys in ascending byte order.
std::string json_value_to_string(const nlohmann::json& v);

}  // namespace qmx
