// The reading rules shared by the stream's wire records: a record is a JSON
// object (unknown keys skipped) or an array of its field values in field
// order; each field has a presence rule and a typed reader. Errors are
// CoreError::Json naming what was found and what was expected.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.hpp"
#include "json/read_errors.hpp"

namespace qmx::wire {

using Json = nlohmann::json;

enum class Presence {
    Optional,          // absent or null: no value
    OptionalInObject,  // as Optional, but an array form must hold the element
    Default,           // absent: the field's default; null is an error
    Required,          // absent or null: an error
    RequiredAnyValue,  // absent: an error; null is a value
};

template <class Record>
struct Field {
    std::string_view key;
    Presence presence;
    Result<void> (*read)(const Json& value, Record& into);
};

// One table row for a member named after its JSON key. The call is left
// unqualified so that readers of nested records are found beside them.
#define QMX_WIRE_FIELD(Record, member, presence)              \
    ::qmx::wire::Field<Record> {                              \
        #member, ::qmx::wire::Presence::presence,             \
            [](const ::qmx::wire::Json& v, Record& r) {       \
                using ::qmx::wire::read_value;                \
                return read_value(v, r.member);               \
            }                                                 \
    }

// Typed field readers; each one sets `into` or fails.
Result<void> read_value(const Json& v, std::string& into);
Result<void> read_value(const Json& v, double& into);
Result<void> read_value(const Json& v, int64_t& into);
Result<void> read_value(const Json& v, bool& into);
Result<void> read_value(const Json& v, Json& into);

// Declared before they are defined, so each can read the others' types.
template <class T>
Result<void> read_value(const Json& v, std::optional<T>& into);
template <class T>
Result<void> read_value(const Json& v, std::vector<T>& into);
template <class T>
Result<void> read_value(const Json& v, std::unordered_map<std::string, T>& into);

template <class T>
Result<void> read_value(const Json& v, std::optional<T>& into) {
    T value{};
    auto r = read_value(v, value);
    if (!r) return r;
    into = std::move(value);
    return {};
}

template <class T>
Result<void> read_value(const Json& v, std::vector<T>& into) {
    if (!v.is_array()) return fail(invalid_type(v, expected::SEQUENCE));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        T item{};
        auto r = read_value(element, item);
        if (!r) return r;
        out.push_back(std::move(item));
    }
    into = std::move(out);
    return {};
}

template <class T>
Result<void> read_value(const Json& v, std::unordered_map<std::string, T>& into) {
    if (!v.is_object()) return fail(invalid_type(v, expected::MAP));
    std::unordered_map<std::string, T> out;
    out.reserve(v.size());
    for (const auto& [key, member] : v.items()) {
        T item{};
        auto r = read_value(member, item);
        if (!r) return r;
        out.emplace(key, std::move(item));
    }
    into = std::move(out);
    return {};
}

Result<void> check_record_shape(const Json& v, size_t field_count, std::string_view name);

// Reads one record of the given fields from an object or an array; name is
// the record as the errors call it.
template <class Record>
Result<Record> read_record(const Json& v, std::span<const Field<Record>> fields, std::string_view name) {
    if (auto shape = check_record_shape(v, fields.size(), name); !shape) return fail(shape.error());
    Record rec{};
    const bool array_form = v.is_array();
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field<Record>& f = fields[i];
        const Json* value = nullptr;
        if (array_form) {
            if (i < v.size()) value = &v[i];
        } else if (auto it = v.find(f.key); it != v.end()) {
            value = &*it;
        }
        if (value == nullptr) {
            bool needed = f.presence == Presence::Required || f.presence == Presence::RequiredAnyValue ||
                          (array_form && f.presence == Presence::OptionalInObject);
            if (needed) return fail(missing_field(f.key));
            continue;
        }
        if (value->is_null() && (f.presence == Presence::Optional || f.presence == Presence::OptionalInObject)) {
            continue;
        }
        if (auto r = f.read(*value, rec); !r) return fail(r.error());
    }
    return rec;
}

}  // namespace qmx::wire
