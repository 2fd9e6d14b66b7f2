// Reading a record of a field table from an untyped JSON value: an object
// (keys the table does not list are skipped) or an array of the field values
// in table order. Each row's presence says what a missing key or null means
// and its rule how the value is read. Errors are CoreError::Json.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/field_table.hpp"
#include "json/read_errors.hpp"
#include "base/core_error.hpp"
#include "base/try_assign.hpp"

namespace qmx {

namespace field_read {

using Json = nlohmann::json;
using Status = Result<void>;
using TextMapOf = std::unordered_map<std::string, std::string>;

// The readers of the plain rules; null reaches them only where the row's
// presence reads it, and then fails.
Status strict_text(const Json& v, std::string& out);
void lenient_text(const Json& v, std::string& out);
Status strict_float(const Json& v, double& out);
Status int64_value(const Json& v, int64_t& out);
Status int32_value(const Json& v, int32_t& out);
Status bool_value(const Json& v, bool& out);
Status text_map(const Json& v, TextMapOf& out);
Status text_list(const Json& v, std::vector<std::string>& out);
Status route_map(const Json& v, std::unordered_map<std::string, TextMapOf>& out);

template <class T>
struct unwrapped {
    using type = T;
};
template <class T>
struct unwrapped<std::optional<T>> {
    using type = T;
};
template <class T>
using unwrapped_t = typename unwrapped<T>::type;

template <class T>
struct element {};
template <class T>
struct element<std::vector<T>> {
    using type = T;
};

// "struct X", as a type error names a record.
template <class R>
std::string record_name() {
    return "struct " + std::string(RecordFields<R>::name);
}

}  // namespace field_read

template <class R>
Result<R> read_record(const nlohmann::json& v);

// A JSON array of records; the first element that fails fails the list.
template <class R>
Result<void> read_record_list(const nlohmann::json& v, std::vector<R>& out) {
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

template <class R>
Result<std::vector<R>> read_record_list(const nlohmann::json& v) {
    std::vector<R> list;
    QMX_TRY(read_record_list(v, list));
    return list;
}

// Reads the value given for field f by the field's rule.
template <class F>
Result<void> read_rule(const F&, const nlohmann::json& v, typename F::Record& r) {
    using namespace field_read;
    auto& out = F::of(r);
    using T = unwrapped_t<typename F::Type>;
    constexpr ReadRule rule = F::rule;
    if constexpr (rule == ReadRule::LenientFloat) {
        if (v.is_number()) out = v.template get<double>();
        return {};
    } else if constexpr (rule == ReadRule::Value) {
        out = v;
        return {};
    } else {
        T value{};
        Status st;
        if constexpr (rule == ReadRule::StrictText)
            st = strict_text(v, value);
        else if constexpr (rule == ReadRule::LenientText)
            lenient_text(v, value);
        else if constexpr (rule == ReadRule::StrictFloat)
            st = strict_float(v, value);
        else if constexpr (rule == ReadRule::Int64)
            st = int64_value(v, value);
        else if constexpr (rule == ReadRule::Int32)
            st = int32_value(v, value);
        else if constexpr (rule == ReadRule::Bool)
            st = bool_value(v, value);
        else if constexpr (rule == ReadRule::TextMap)
            st = text_map(v, value);
        else if constexpr (rule == ReadRule::TextList)
            st = text_list(v, value);
        else if constexpr (rule == ReadRule::RouteMap)
            st = route_map(v, value);
        else if constexpr (rule == ReadRule::RecordList)
            st = read_record_list<typename element<T>::type>(v, value);
        else {
            static_assert(rule == ReadRule::Record);
            QMX_TRY_ASSIGN(value, read_record<T>(v));
        }
        if (!st) return st;
        out = std::move(value);
        return {};
    }
}

// Field f of r from the value given for it, or from none (nullptr) when its
// key or its element is missing.
template <class F>
Result<void> read_given(const F& f, const nlohmann::json* v, bool array_form, typename F::Record& r) {
    if (v == nullptr) return f.needed(array_form) ? fail(missing_field(f.key.text())) : Result<void>{};
    if (v->is_null() && f.null_is_absent()) return {};
    return read_rule(f, *v, r);
}

template <class R>
Result<void> read_given_at(size_t i, const nlohmann::json* v, bool array_form, R& r) {
    return visit_field<R>(i, [&](const auto& f) { return read_given(f, v, array_form, r); });
}

// Whether any of R's fields fails when missing from an object.
template <class R>
constexpr bool HAS_NEEDED_FIELD = [] {
    bool any = false;
    for_each_field<R>([&](const auto& f) { any = any || f.needed(false); });
    return any;
}();

// What an array form longer than the record is told.
template <class R>
std::string too_many_elements_expected() {
    if constexpr (error_style<R>() == ErrorStyle::Wire)
        return field_read::record_name<R>() + " with " + std::to_string(FIELD_COUNT<R>) + " elements";
    else
        return "fewer elements in array";
}

template <class R>
Result<R> read_record(const nlohmann::json& v) {
    constexpr size_t n = FIELD_COUNT<R>;
    R r{};
    if (v.is_object()) {
        const auto& members = v.get_ref<const nlohmann::json::object_t&>();
        if constexpr (error_style<R>() == ErrorStyle::Wire) {
            // Table order, so the first fault told is the first field's.
            Result<void> st;
            for_each_field<R>([&](const auto& f) {
                if (!st) return;
                auto it = members.find(f.key.text());
                st = read_given(f, it == members.end() ? nullptr : &it->second, false, r);
            });
            if (!st) return fail(std::move(st.error()));
        } else {
            static_assert(!HAS_NEEDED_FIELD<R>, "a record of needed fields reads in table order");
            for (const auto& [k, member] : members) {
                size_t i = FIELD_KEYS<R>.find(k);
                if (i == n) continue;
                QMX_TRY(read_given_at(i, &member, false, r));
            }
        }
        return r;
    }
    if (v.is_array()) {
        const auto& elements = v.get_ref<const nlohmann::json::array_t&>();
        if (elements.size() > n) return fail(invalid_length(elements.size(), too_many_elements_expected<R>()));
        Result<void> st;
        size_t i = 0;
        for_each_field<R>([&](const auto& f) {
            if (st) st = read_given(f, i < elements.size() ? &elements[i] : nullptr, true, r);
            ++i;
        });
        if (!st) return fail(std::move(st.error()));
        return r;
    }
    return fail(invalid_type(v, field_read::record_name<R>()));
}

}  // namespace qmx
