/*
 * Checks a record's outer shape and reads single JSON values into typed fields without converting
 * between kinds; on failure the target is left untouched.
 */
#include "dxtrade/ws/wire_reader.hpp"

#include <limits>

#include "base/number_text.hpp"
#include "json/json_writer.hpp"
#include "json/read_errors.hpp"

namespace qmx::wire {

Result<void> check_record_shape(const Json& v, size_t field_count, std::string_view name) {
    if (v.is_object()) return {};
    if (v.is_array()) {
        // A short array passes, since the presence rules decide about missing elements: with 5
        // fields, 0 to 5 values pass and 6 fail.
        if (v.size() <= field_count) return {};
        return fail(invalid_length(v.size(), std::string(name) + " with " + std::to_string(field_count) + " elements"));
    }
    return fail(invalid_type(v, name));
}

Result<void> read_value(const Json& v, std::string& into) {
    if (!v.is_string()) return fail(invalid_type(v, expected::TEXT));
    into = v.get_ref<const std::string&>();
    return {};
}

Result<void> read_value(const Json& v, double& into) {
    if (!v.is_number()) return fail(invalid_type(v, expected::FLOAT));
    into = v.get<double>();
    return {};
}

Result<void> read_value(const Json& v, int64_t& into) {
    // is_number_integer() is also true for unsigned values, which need the range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        into = v.get<int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        // Compared before the cast, which would turn 9223372036854775808 negative.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return fail(invalid_value(v, expected::INT64));
        }
        into = static_cast<int64_t>(u);
        return {};
    }
    return fail(invalid_type(v, expected::INT64));
}

Result<void> read_value(const Json& v, bool& into) {
    if (!v.is_boolean()) return fail(invalid_type(v, expected::BOOL));
    into = v.get<bool>();
    return {};
}

// Accepts null too, as a value like the rest.
Result<void> read_value(const Json& v, Json& into) {
    into = v;
    return {};
}

}  // namespace qmx::wire
