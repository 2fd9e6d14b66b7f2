// The words of every reader's errors: how the value found is described,
// how the kind expected is named, and the forms of the error texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/core_error.hpp"

namespace qmx {

// How the kind a field wants is named after "expected".
namespace expected {
inline constexpr std::string_view TEXT = "a string";
inline constexpr std::string_view FLOAT = "a 64-bit float";
inline constexpr std::string_view INT64 = "a signed 64-bit integer";
inline constexpr std::string_view INT32 = "a signed 32-bit integer";
inline constexpr std::string_view BOOL = "a boolean";
inline constexpr std::string_view MAP = "a map";
inline constexpr std::string_view SEQUENCE = "a sequence";
}  // namespace expected

// "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"" (JSON escapes), "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);
// Only the kind, as the settings payload's errors name it: "null", "an
// object", "an array", "a string", "a boolean", "an integer", "a float".
std::string describe_json_kind(const nlohmann::json& v);

// The error texts, all CoreError::Json:
// "invalid type: {found}, expected {expected}"
CoreError invalid_type(const nlohmann::json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
CoreError invalid_value(const nlohmann::json& found, std::string_view expected);
// "invalid length {length}, expected {expected}"
CoreError invalid_length(size_t length, std::string_view expected);
// "missing field `{key}`"
CoreError missing_field(std::string_view key);

}  // namespace qmx
