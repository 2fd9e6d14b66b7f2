/*
 * Reads one untyped JSON value into one typed C++ member, failing with invalid_type when the kind
 * is wrong and with invalid_value when an integer is out of range. The strict readers assign out
 * only once the value has passed its checks, so a failed read leaves the member as it was. The
 * container readers build a local copy first for the same reason, and route_map hands each inner
 * object to text_map.
 */
#include <limits>

#include "base/try_assign.hpp"
#include "json/json_value_text.hpp"
#include "json/record_reader.hpp"

namespace qmx::field_read {

Status strict_text(const Json& v, std::string& out) {
    if (!v.is_string()) return fail(invalid_type(v, expected::TEXT));
    out = v.get_ref<const std::string&>();
    return {};
}

// Cannot fail, hence no Status: null gives an empty string and other kinds give their JSON text.
void lenient_text(const Json& v, std::string& out) { out = json_value_to_string(v); }

Status strict_float(const Json& v, double& out) {
    if (!v.is_number()) return fail(invalid_type(v, expected::FLOAT));
    // Integers are accepted too and may round: 9007199254740993 becomes 9007199254740992.
    out = v.get<double>();
    return {};
}

Status int64_value(const Json& v, int64_t& out) {
    // Must come before the is_number_integer test, which is also true for unsigned values:
    // 9223372036854775808 would pass there and turn negative.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return fail(invalid_value(v, expected::INT64));
        out = static_cast<int64_t>(u);
        return {};
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return {};
    }
    return fail(invalid_type(v, expected::INT64));
}

Status int32_value(const Json& v, int32_t& out) {
    if (!v.is_number_integer()) return fail(invalid_type(v, expected::INT32));  // also true for unsigned
    // The unsigned case is compared as uint64_t, because 18446744073709551615 read as int64_t
    // would be -1 and seem to fit.
    bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                       : v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                             v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) return fail(invalid_value(v, expected::INT32));
    out = static_cast<int32_t>(v.get<int64_t>());
    return {};
}

Status bool_value(const Json& v, bool& out) {
    if (!v.is_boolean()) return fail(invalid_type(v, expected::BOOL));
    out = v.get<bool>();
    return {};
}

Status text_map(const Json& v, TextMapOf& out) {
    if (!v.is_object()) return fail(invalid_type(v, expected::MAP));
    TextMapOf map;
    map.reserve(v.size());
    for (const auto& [k, member] : v.items()) {
        if (!member.is_string()) return fail(invalid_type(member, expected::TEXT));
        map.insert_or_assign(k, member.get<std::string>());
    }
    // Replaces whatever out held; nothing is merged.
    out = std::move(map);
    return {};
}

Status text_list(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return fail(invalid_type(v, expected::SEQUENCE));
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return fail(invalid_type(e, expected::TEXT));
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
    return {};
}

Status route_map(const Json& v, std::unordered_map<std::string, TextMapOf>& out) {
    if (!v.is_object()) return fail(invalid_type(v, expected::MAP));
    std::unordered_map<std::string, TextMapOf> map;
    map.reserve(v.size());
    for (const auto& [k, member] : v.items()) {
        TextMapOf inner;
        QMX_TRY(text_map(member, inner));
        map.insert_or_assign(k, std::move(inner));
    }
    out = std::move(map);
    return {};
}

}  // namespace qmx::field_read
