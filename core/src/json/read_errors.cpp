/*
 * Builds the texts that JSON readers report when a value does not fit. The found value is
 * described first, then joined with the expected kind and wrapped as a CoreError of the JSON kind.
 * Strings go through the writer's own escaping, so invalid UTF-8 in a found value does not make
 * the error path throw.
 */
#include "json/read_errors.hpp"

#include <charconv>

#include "base/number_text.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

void append_decimal(std::string& out, auto v) {
    // The longest 64-bit integers take 20 characters, such as -9223372036854775808, so 24 always
    // suffice and ec needs no check. to_chars writes no terminator; end marks the length.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// The form brings its own colon and space: "invalid type: ", the number 7 and "a string" give
// "invalid type: integer `7`, expected a string".
std::string with_found(std::string_view form, const nlohmann::json& found, std::string_view expected) {
    std::string s(form);
    s += describe_json_value(found);
    s += ", expected ";
    s += expected;
    return s;
}

}  // namespace

// Scalars are shown with their value, containers only by kind, so a large array or object does not
// swell the message.
std::string describe_json_value(const nlohmann::json& v) {
    using value_t = nlohmann::json::value_t;
    std::string s;
    switch (v.type()) {
        case value_t::null: return "null";
        case value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case value_t::number_integer:
            s = "integer `";
            append_decimal(s, v.get<int64_t>());
            return s + "`";
        case value_t::number_unsigned:
            s = "integer `";
            // Read as uint64_t, since a value above 9223372036854775807 would come out negative
            // through int64_t.
            append_decimal(s, v.get<uint64_t>());
            return s + "`";
        case value_t::number_float:
            s = "floating point `";
            append_number_text(s, v.get<double>());
            return s + "`";
        case value_t::string:
            s = "string ";
            append_json_string(s, v.get_ref<const std::string&>());
            return s;
        case value_t::array: return "sequence";
        case value_t::object: return "map";
        case value_t::binary:
        case value_t::discarded: return "bytes";
    }
    // Every listed type returns above; this covers a type value outside the enumeration.
    return "value";
}

// Signed and unsigned storage share one name here, as the difference is the library's and not the
// sender's.
std::string describe_json_kind(const nlohmann::json& v) {
    using value_t = nlohmann::json::value_t;
    switch (v.type()) {
        case value_t::null: return "null";
        case value_t::object: return "an object";
        case value_t::array: return "an array";
        case value_t::string: return "a string";
        case value_t::boolean: return "a boolean";
        case value_t::number_integer:
        case value_t::number_unsigned: return "an integer";
        case value_t::number_float: return "a float";
        default: return "an unreadable value";
    }
}

CoreError invalid_type(const nlohmann::json& found, std::string_view expected) {
    return CoreError::json(with_found("invalid type: ", found, expected));
}

CoreError invalid_value(const nlohmann::json& found, std::string_view expected) {
    return CoreError::json(with_found("invalid value: ", found, expected));
}

CoreError invalid_length(size_t length, std::string_view expected) {
    std::string s = "invalid length ";
    append_decimal(s, length);
    s += ", expected ";
    s += expected;
    return CoreError::json(std::move(s));
}

CoreError missing_field(std::string_view key) { return CoreError::json("missing field `" + std::string(key) + "`"); }

}  // namespace qmx
