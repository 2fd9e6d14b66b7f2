#include "model/record_readers.hpp"

#include <limits>
#include <array>

#include "base/number_text.hpp"
#include "json/json_text.hpp"
#include "json/json_value_text.hpp"
#include "json/json_writer.hpp"
#include "json/read_errors.hpp"
#include "model/record_fields.hpp"

namespace qmx {

namespace {

using json = nlohmann::json;
using Status = Result<void>;

// What an array form longer than its record is told.
constexpr std::string_view FEWER_ELEMENTS = "fewer elements in array";

// ---- field readers: null leaves the field absent ----

Status strict_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return fail(invalid_type(v, expected::TEXT));
    out = v.get<std::string>();
    return {};
}

Status lenient_text(const json& v, std::optional<std::string>& out) {
    out = opt_string_from_any(v);
    return {};
}

Status strict_float(const json& v, std::optional<double>& out) {
    if (v.is_null()) return {};
    if (!v.is_number()) return fail(invalid_type(v, expected::FLOAT));
    out = v.get<double>();
    return {};
}

Status lenient_float(const json& v, std::optional<double>& out) {
    out = opt_float_from_any(v);
    return {};
}

Status int64_field(const json& v, std::optional<int64_t>& out) {
    if (v.is_null()) return {};
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(invalid_value(v, expected::INT64));
        out = static_cast<int64_t>(u);
        return {};
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return {};
    }
    return fail(invalid_type(v, expected::INT64));
}

Status int32_field(const json& v, std::optional<int32_t>& out) {
    if (v.is_null()) return {};
    if (!v.is_number_integer()) return fail(invalid_type(v, expected::INT32));  // also true for unsigned
    bool fits = v.is_number_unsigned()
                    ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                    : v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                          v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) return fail(invalid_value(v, expected::INT32));
    out = static_cast<int32_t>(v.get<int64_t>());
    return {};
}

Status bool_field(const json& v, std::optional<bool>& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return fail(invalid_type(v, expected::BOOL));
    out = v.get<bool>();
    return {};
}

Status json_field(const json& v, std::optional<json>& out) {
    if (!v.is_null()) out = v;
    return {};
}

Status text_map_field(const json& v, std::optional<TextMap>& out) {
    if (v.is_null()) return {};
    if (!v.is_object()) return fail(invalid_type(v, expected::MAP));
    TextMap map;
    map.reserve(v.size());
    for (const auto& [k, member] : v.items()) {
        if (!member.is_string()) return fail(invalid_type(member, expected::TEXT));
        map.insert_or_assign(k, member.get<std::string>());
    }
    out = std::move(map);
    return {};
}

// ---- records: read by their field tables ----

template <class R>
std::string record_name() {
    return "struct " + std::string(RecordFields<R>::name);
}

template <class R>
Result<R> read_record(const json& v);

// A nested record; null leaves it absent.
template <class R>
Status record_field(const json& v, std::optional<R>& out) {
    if (v.is_null()) return {};
    auto r = read_record<R>(v);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return {};
}

template <class R>
Status record_list_field(const json& v, std::optional<std::vector<R>>& out) {
    if (v.is_null()) return {};
    if (!v.is_array()) return fail(invalid_type(v, expected::SEQUENCE));
    std::vector<R> list;
    list.reserve(v.size());
    for (const auto& e : v) {
        auto r = read_record<R>(e);
        if (!r) return fail(std::move(r.error()));
        list.push_back(std::move(*r));
    }
    out = std::move(list);
    return {};
}

template <class F>
Status read_field(const F&, const json& v, typename F::Record& r) {
    auto& out = F::of(r);
    if constexpr (F::rule == ReadRule::StrictText) return strict_text(v, out);
    else if constexpr (F::rule == ReadRule::LenientText) return lenient_text(v, out);
    else if constexpr (F::rule == ReadRule::StrictFloat) return strict_float(v, out);
    else if constexpr (F::rule == ReadRule::LenientFloat) return lenient_float(v, out);
    else if constexpr (F::rule == ReadRule::Int64) return int64_field(v, out);
    else if constexpr (F::rule == ReadRule::Int32) return int32_field(v, out);
    else if constexpr (F::rule == ReadRule::Bool) return bool_field(v, out);
    else if constexpr (F::rule == ReadRule::Value) return json_field(v, out);
    else if constexpr (F::rule == ReadRule::TextMap) return text_map_field(v, out);
    else if constexpr (F::rule == ReadRule::Record) return record_field(v, out);
    else return record_list_field(v, out);
}

// The field at index i of R's table.
template <class R>
Status read_field_at(size_t i, const json& v, R& r) {
    return visit_field<R>(i, [&](const auto& f) { return read_field(f, v, r); });
}

template <class R>
Result<R> read_record(const json& v) {
    constexpr size_t n = FIELD_COUNT<R>;
    R r{};
    if (v.is_object()) {
        for (const auto& [k, member] : v.get_ref<const json::object_t&>()) {
            size_t i = FIELD_KEYS<R>.find(k);
            if (i == n) continue;  // keys the record does not define are skipped
            if (auto st = read_field_at(i, member, r); !st) return fail(std::move(st.error()));
        }
        return r;
    }
    if (v.is_array()) {
        const auto& elements = v.get_ref<const json::array_t&>();
        if (elements.size() > n) return fail(invalid_length(elements.size(), FEWER_ELEMENTS));
        for (size_t i = 0; i < elements.size(); ++i)
            if (auto st = read_field_at(i, elements[i], r); !st) return fail(std::move(st.error()));
        return r;
    }
    return fail(invalid_type(v, record_name<R>()));
}

template <class R, class Read>
Result<std::vector<R>> read_list(const json& v, Read read_one) {
    if (!v.is_array()) return fail(invalid_type(v, expected::SEQUENCE));
    std::vector<R> list;
    list.reserve(v.size());
    for (const auto& e : v) {
        auto r = read_one(e);
        if (!r) return fail(std::move(r.error()));
        list.push_back(std::move(*r));
    }
    return list;
}

// The same steps over text: members in text order, a repeated record key
// fails, and every error says where reading stopped.
template <class R>
Result<R> read_record_text(std::string_view text) {
    constexpr size_t n = FIELD_COUNT<R>;
    auto parsed = parse_record_text(text);
    if (!parsed) return fail(std::move(parsed.error()));
    auto at = [&](Status st, size_t offset) {
        return fail(CoreError::json(st.error().text + text_position(text, offset)));
    };
    R r{};
    switch (parsed->shape) {
        case RecordText::Shape::Object: {
            std::array<bool, n> seen{};
            for (const auto& m : parsed->members) {
                size_t i = FIELD_KEYS<R>.find(m.key);
                if (i == n) continue;
                if (seen[i])
                    return fail(CoreError::json("duplicate field `" + m.key + "`" + text_position(text, m.key_end)));
                seen[i] = true;
                if (auto st = read_field_at(i, m.value, r); !st) return at(std::move(st), m.value_end);
            }
            return r;
        }
        case RecordText::Shape::Array: {
            if (parsed->members.size() > n)
                return at(fail(invalid_length(parsed->members.size(), FEWER_ELEMENTS)), parsed->end);
            for (size_t i = 0; i < parsed->members.size(); ++i) {
                const auto& m = parsed->members[i];
                if (auto st = read_field_at(i, m.value, r); !st) return at(std::move(st), m.value_end);
            }
            return r;
        }
        case RecordText::Shape::Other: break;
    }
    return at(fail(invalid_type(parsed->value, record_name<R>())), parsed->end);
}

}  // namespace

Result<Order> deserialize_order(const json& v) { return read_record<Order>(v); }
Result<OrderLeg> deserialize_order_leg(const json& v) { return read_record<OrderLeg>(v); }
Result<Position> deserialize_position(const json& v) { return read_record<Position>(v); }
Result<Instrument> deserialize_instrument(const json& v) { return read_record<Instrument>(v); }

Result<std::optional<PositionKey>> deserialize_position_key(const json& v) {
    std::optional<PositionKey> key;
    if (auto st = record_field(v, key); !st) return fail(std::move(st.error()));
    return key;
}

Result<std::optional<AccountMetrics>> deserialize_account_metrics(const json& v) {
    std::optional<AccountMetrics> metrics;
    if (auto st = record_field(v, metrics); !st) return fail(std::move(st.error()));
    return metrics;
}

Result<std::vector<Order>> deserialize_orders(const json& v) { return read_list<Order>(v, deserialize_order); }

Result<std::vector<Position>> deserialize_positions(const json& v) {
    return read_list<Position>(v, deserialize_position);
}

Result<std::vector<Instrument>> deserialize_instruments(const json& v) {
    return read_list<Instrument>(v, deserialize_instrument);
}

Result<Instrument> deserialize_instrument_text(std::string_view text) {
    return read_record_text<Instrument>(text);
}

std::optional<std::string> opt_string_from_any(const json& v) {
    if (v.is_null()) return std::nullopt;
    return json_value_to_string(v);
}

Result<std::optional<std::string>> opt_string_from_any_text(std::string_view text) {
    auto v = parse_json_text(text);
    if (!v) return fail(std::move(v.error()));
    return opt_string_from_any(*v);
}

std::optional<double> opt_float_from_any(const json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

}  // namespace qmx
