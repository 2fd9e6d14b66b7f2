#include "dxtrade/ws/wire_reader.hpp"

#include <limits>

#include "json/json_writer.hpp"

namespace qmx::wire {

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + number_text(v.get<double>()) + "`";
        case Json::value_t::string: {
            std::string out = "string ";
            append_json_string(out, v.get_ref<const std::string&>());
            return out;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "a value";
    }
}

CoreError invalid_type(const Json& found, std::string_view expected) {
    return CoreError::json("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

CoreError missing_field(std::string_view key) { return CoreError::json("missing field `" + std::string(key) + "`"); }

Result<void> check_record_shape(const Json& v, size_t field_count, std::string_view name) {
    if (v.is_object()) return {};
    if (v.is_array()) {
        if (v.size() <= field_count) return {};
        return fail(CoreError::json("invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) +
                                    " with " + std::to_string(field_count) + " elements"));
    }
    return fail(invalid_type(v, name));
}

Result<void> read_value(const Json& v, std::string& into) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    into = v.get_ref<const std::string&>();
    return {};
}

Result<void> read_value(const Json& v, double& into) {
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    into = v.get<double>();
    return {};
}

Result<void> read_value(const Json& v, int64_t& into) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        into = v.get<int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return fail(CoreError::json("invalid value: integer `" + std::to_string(u) + "`, expected i64"));
        }
        into = static_cast<int64_t>(u);
        return {};
    }
    return fail(invalid_type(v, "i64"));
}

Result<void> read_value(const Json& v, bool& into) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    into = v.get<bool>();
    return {};
}

Result<void> read_value(const Json& v, Json& into) {
    into = v;
    return {};
}

}  // namespace qmx::wire
