// One table of fields per record: each field's JSON key, its member, the
// rule it is read by and when it must be present. The readers, the writers
// and the debug forms walk the same table, so a record's fields are listed
// once. Tables are constexpr
// tuples: a walk unrolls at compile time, with no call through a pointer.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/json_writer.hpp"
#include "json/key_index.hpp"

namespace qmx {

// How a field is read from broker JSON; null and a missing key always leave
// the field absent.
enum class ReadRule {
    StrictText,    // a string; anything else fails
    LenientText,   // a string, or any other value as its text
    StrictFloat,   // any number; anything else fails
    LenientFloat,  // any number; anything else leaves the field absent
    Int64,         // an integer in the signed 64-bit range
    Int32,         // an integer in the signed 32-bit range
    Bool,          // true or false
    Value,         // any JSON value, kept as it is
    TextMap,       // an object of strings
    TextList,      // an array of strings
    RouteMap,      // an object of objects of strings
    Record,        // a record of its own table
    RecordList,    // an array of records of their own table
    WrittenOnly,   // never read from JSON: the record is only written
};

// When a field must be given. A field that is not given keeps the value its
// member starts with: that is the field's default.
enum class Presence {
    Optional,          // absent or null: the default
    OptionalInObject,  // as Optional, but an array form must hold the element
    Default,           // absent: the default; null is read, and fails
    Required,          // absent: an error; null is read, and fails
    RequiredAnyValue,  // absent: an error; null is a value
};

// Whether the page's form of the record has the field.
enum class OnPage { Yes, No };

template <class T>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
    using record = R;
    using type = T;
};

// What a row of any table knows of its member: the record, the type, and
// the member of a record.
template <auto Member>
struct MemberOf {
    using Record = typename member_traits<decltype(Member)>::record;
    using Type = typename member_traits<decltype(Member)>::type;
    static constexpr auto member = Member;

    static Type& of(Record& r) { return r.*Member; }
    static const Type& of(const Record& r) { return r.*Member; }
};

template <auto Member, ReadRule Rule>
struct Field : MemberOf<Member> {
    static constexpr ReadRule rule = Rule;

    FieldName key;          // the JSON key
    std::string_view name;  // the member's name, as debug forms show it
    Presence presence = Presence::Optional;
    OnPage on_page = OnPage::Yes;

    constexpr Field(FieldName k, std::string_view n, Presence p = Presence::Optional, OnPage o = OnPage::Yes)
        : key(k), name(n), presence(p), on_page(o) {}
    constexpr Field(FieldName k, std::string_view n, OnPage o) : key(k), name(n), on_page(o) {}

    // Whether a missing key, or a missing element of the array form, fails.
    constexpr bool needed(bool array_form) const {
        return presence == Presence::Required || presence == Presence::RequiredAnyValue ||
               (array_form && presence == Presence::OptionalInObject);
    }
    // Whether null leaves the field at its default instead of being read.
    constexpr bool null_is_absent() const {
        return presence == Presence::Optional || presence == Presence::OptionalInObject;
    }
};

// One row: the member, its JSON key and its rule, then its Presence (Optional
// when not given) and OnPage; the debug name is the member's own.
#define QMX_FIELD(Record, member, key, rule, ...) \
    ::qmx::Field<&Record::member, ::qmx::ReadRule::rule> { key, #member __VA_OPT__(, ) __VA_ARGS__ }

// How a family of records orders and words its read errors; they read alike
// otherwise.
enum class ErrorStyle {
    Trading,  // an object's faults in member order; a long array "fewer elements in array"
    Wire,     // faults in table order; a long array "struct X with N elements"
};

// Each record that has a table specialises this with
//   static constexpr std::string_view name;  // as debug forms show it
//   static constexpr auto fields = std::tuple{QMX_FIELD(...), ...};
// and, for a record of the broker's own wire shapes,
//   static constexpr ErrorStyle errors = ErrorStyle::Wire;
template <class R>
struct RecordFields;

template <class R>
constexpr ErrorStyle error_style() {
    if constexpr (requires { RecordFields<R>::errors; })
        return RecordFields<R>::errors;
    else
        return ErrorStyle::Trading;
}

// Whether field f is the one of member M, whatever the types of the two.
template <auto M, class F>
constexpr bool is_member(const F&) {
    if constexpr (std::is_same_v<decltype(M), std::remove_cv_t<decltype(F::member)>>)
        return M == F::member;
    else
        return false;
}

template <class R>
inline constexpr size_t FIELD_COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<R>::fields)>>;

// Calls fn(field) for every field, in table order.
template <class R, class Fn>
constexpr void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, RecordFields<R>::fields);
}

// Calls fn(field) for the field at index i (i < FIELD_COUNT<R>) and returns
// what it returns.
template <class R, class Fn>
constexpr decltype(auto) visit_field(size_t i, Fn&& fn) {
    return [&]<size_t... I>(std::index_sequence<I...>)->decltype(auto) {
        using Out = decltype(fn(std::get<0>(RecordFields<R>::fields)));
        if constexpr (std::is_void_v<Out>) {
            (void)((i == I ? (fn(std::get<I>(RecordFields<R>::fields)), true) : false) || ...);
        } else {
            Out out{};
            (void)((i == I ? (out = fn(std::get<I>(RecordFields<R>::fields)), true) : false) || ...);
            return out;
        }
    }
    (std::make_index_sequence<FIELD_COUNT<R>>{});
}

template <class R>
inline constexpr KeyIndex<FIELD_COUNT<R>> FIELD_KEYS = [] {
    std::array<std::string_view, FIELD_COUNT<R>> keys{};
    size_t i = 0;
    for_each_field<R>([&](const auto& f) { keys[i++] = f.key.text(); });
    return KeyIndex<FIELD_COUNT<R>>(keys);
}();

}  // namespace qmx
