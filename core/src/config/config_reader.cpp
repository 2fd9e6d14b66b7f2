// Reading config.toml into a Config by the settings' field tables. Every
// section may be a table, an inline table or an array of its fields in row
// order; unknown keys are ignored; missing keys take their defaults.
#include <toml++/toml.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "base/number_text.hpp"
#include "base/try_assign.hpp"
#include "config/config_fields.hpp"
#include "config/config_toml.hpp"

namespace qmx {
namespace {

template <class T>
using Read = std::expected<T, std::string>;
using Failure = std::unexpected<std::string>;

// Gives the kind with its article, ready to follow "found" in a wrong_type reason. The default
// branch covers the toml++ type `none`.
std::string kind_name(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        default: return "nothing";
    }
}

// A toml++ position is false when its line or column is zero; the suffix is then empty and the
// reason still reads as a whole. The leading space belongs to the result, so callers append it
// directly.
std::string where(const toml::source_position& p) {
    if (!p) return "";
    return " at line " + decimal_text(p.line) + ", column " + decimal_text(p.column);
}

Failure wrong_type(const std::string& key, std::string_view expected, const toml::node& n) {
    return Failure("invalid type for key `" + key + "`: expected " + std::string(expected) + ", found " + kind_name(n) +
                   where(n.source().begin));
}

Failure bad_value(const std::string& key, const std::string& what, const toml::node& n) {
    return Failure("invalid value for key `" + key + "`: " + what + where(n.source().begin));
}

// One section as given in the file: a table (fields by key) or an array
// (fields by position, in row order).
class Record {
public:
    Record() = default;

    // A table opens whatever it holds, as absent keys are reported by name later. An array is
    // judged here by its length: with 2 required, `["ibkr"]` fails and `["ibkr", "u"]` opens.
    // Surplus elements are no error, since no row asks for them.
    static Read<Record> open(const toml::node& n, std::string path, std::size_t required) {
        if (const auto* t = n.as_table()) return Record(t, nullptr, std::move(path));
        if (const auto* a = n.as_array()) {
            if (a->size() < required)
                return Failure("invalid length " + decimal_text(a->size()) + ", expected at least " +
                               decimal_text(required) + " elements for key `" + path + "`" + where(n.source().begin));
            return Record(nullptr, a, std::move(path));
        }
        return wrong_type(path, "a table or an array", n);
    }

    // The field of row `index`, whose key is `name`; none when not given.
    const toml::node* field(std::size_t index, std::string_view name) const {
        if (table_) return table_->get(name);
        // An array may stop early: for the binding `["L", "b"]`, index 2 is past the end, so its
        // quantity counts as not given.
        return index < array_->size() ? array_->get(index) : nullptr;
    }

    // Serves both for reasons and as the path of a nested section, so names grow level by level:
    // `theme` at the root, `broker.base_url` inside `broker`, `hotkeys[0].quantity` inside a list
    // element.
    std::string key(std::string_view name) const {
        return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
    }

    Failure missing(std::string_view name) const {
        if (path_.empty()) return Failure("missing field `" + std::string(name) + "`");
        return Failure("missing field `" + std::string(name) + "` for key `" + path_ + "`");
    }

private:
    Record(const toml::table* t, const toml::array* a, std::string path)
        : table_(t), array_(a), path_(std::move(path)) {}

    // Both pointers are borrowed from the parsed document, which must outlive the Record. After
    // open() exactly one of them is set, and field() relies on that: on a default-constructed
    // Record it would dereference a null array_.
    const toml::table* table_ = nullptr;
    const toml::array* array_ = nullptr;
    std::string path_;
};

using Status = std::expected<void, std::string>;

// Declared ahead because read_setting and read_section call each other for nested sections.
template <class R>
Read<R> read_section(const toml::node& n, std::string path);

template <class T>
Status read_integer(std::int64_t v, T& out, const std::string& key, const toml::node& n) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        // TOML integers arrive as signed 64-bit values, so being negative is the only way to miss
        // the unsigned range; 9223372036854775807 still fits.
        if (v < 0) return bad_value(key, decimal_text(v) + " is negative, expected an unsigned integer", n);
        out = static_cast<std::uint64_t>(v);
    } else {
        // A member of another integer type stops the build here instead of being narrowed by the
        // cast below.
        static_assert(std::is_same_v<T, std::optional<std::int32_t>>);
        // Compared in 64 bits before the cast, which could otherwise change the value: -2147483648
        // passes, 2147483648 is refused.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return bad_value(key, decimal_text(v) + " is out of the signed 32-bit range", n);
        out = static_cast<std::int32_t>(v);
    }
    return {};
}

// Reads node n, given for row f at `key`, into r's member by the row's kind.
template <class F>
Status read_setting(const F& f, const toml::node& n, const std::string& key, typename F::Record& r) {
    // The kind is a compile-time constant of the row, so only the matching branch is compiled and
    // the type of `out` need not suit the others.
    auto& out = F::of(r);
    if constexpr (F::kind == SettingKind::Text) {
        const auto* s = n.as_string();
        if (!s) return wrong_type(key, "a string", n);
        // A row may carry no check; where it has one, the text is judged before it is stored.
        if (f.refusal)
            if (auto refusal = f.refusal(s->get())) return bad_value(key, *refusal, n);
        out = s->get();
    } else if constexpr (F::kind == SettingKind::BrokerName) {
        const auto* s = n.as_string();
        if (!s) return wrong_type(key, "a string", n);
        auto t = broker_type_from_text(s->get());
        if (!t) return bad_value(key, "unknown variant `" + s->get() + "`, expected `dxtrade` or `ibkr`", n);
        out = *t;
    } else if constexpr (F::kind == SettingKind::Flag) {
        const auto* b = n.as_boolean();
        if (!b) return wrong_type(key, "a boolean", n);
        out = b->get();
    } else if constexpr (F::kind == SettingKind::Integer) {
        const auto* v = n.as_integer();
        if (!v) return wrong_type(key, "an integer", n);
        return read_integer(v->get(), out, key, n);
    } else if constexpr (F::kind == SettingKind::Number) {
        // An integer is taken as the float of its value.
        if (const auto* d = n.as_floating_point())
            out = d->get();
        else if (const auto* v = n.as_integer())
            out = static_cast<double>(v->get());
        else
            return wrong_type(key, "a number", n);
    } else if constexpr (F::kind == SettingKind::Section) {
        QMX_TRY_ASSIGN(out, read_section<typename F::Type>(n, key));
    } else {
        static_assert(F::kind == SettingKind::SectionList);
        const auto* a = n.as_array();
        if (!a) return wrong_type(key, "an array", n);
        // Elements gather in a separate list that replaces the member at the end, so bindings from
        // the file don't mix with the defaults already there, and an empty array leaves an empty
        // list.
        typename F::Type list;
        list.reserve(a->size());
        for (std::size_t i = 0; i < a->size(); ++i) {
            typename F::Type::value_type e;
            QMX_TRY_ASSIGN(e,
                           read_section<typename F::Type::value_type>(*a->get(i), key + "[" + decimal_text(i) + "]"));
            list.push_back(std::move(e));
        }
        out = std::move(list);
    }
    return {};
}

// A section's rows in table order, so the first fault told is the first
// row's; a row not given keeps its member's default.
template <class R>
Read<R> read_section(const toml::node& n, std::string path) {
    Record r;
    QMX_TRY_ASSIGN(r, Record::open(n, std::move(path), REQUIRED_ELEMENTS<R>));
    R out;
    Status st;
    std::size_t index = 0;
    for_each_setting<R>([&](const auto& f) {
        // The index advances for an absent row too, since array elements are matched to rows by
        // position alone.
        const toml::node* v = r.field(index++, f.key);
        // The callback can't stop the walk over the rows, so rows after a failure are passed over
        // here; otherwise a later row could overwrite the first fault.
        if (!st) return;
        if (v)
            st = read_setting(f, *v, r.key(f.key), out);
        else if (f.need == Need::Required)
            st = r.missing(f.key);
    });
    if (!st) return Failure(std::move(st.error()));
    return out;
}

// toml++ reports a key given twice as a redefinition; say it the way the
// other reasons name keys.
std::string parse_error_reason(const toml::parse_error& e) {
    std::string_view d = e.description();
    constexpr std::string_view redefine = "cannot redefine existing ";
    if (auto at = d.find(redefine); at != std::string_view::npos) {
        auto open = d.find('\'', at);
        // Without an opening quote, npos is handed on as `close`, and the description is then told
        // as it stands. With both quotes, the text between them, such as base_url, is the key
        // named.
        auto close = open == std::string_view::npos ? open : d.find('\'', open + 1);
        if (close != std::string_view::npos)
            return "duplicate field `" + std::string(d.substr(open + 1, close - open - 1)) + "`" +
                   where(e.source().begin);
    }
    return std::string(d) + where(e.source().begin);
}

}  // namespace

// Measured in bytes, not characters, with the limit itself allowed: 256 pass, 257 are refused.
std::optional<std::string> theme_name_refusal(std::string_view theme) {
    if (theme.size() <= MAX_THEME_NAME_BYTES) return std::nullopt;
    return "a theme name of " + decimal_text(theme.size()) + " bytes, longer than " +
           decimal_text(MAX_THEME_NAME_BYTES);
}

std::optional<std::string> settings_text_refusal(std::string_view text) {
    // Checking the size first means the nesting pass only runs over a text of bounded length.
    if (text.size() > MAX_SETTINGS_FILE_BYTES)
        return "the text is " + decimal_text(text.size()) + " bytes, larger than the " +
               decimal_text(MAX_SETTINGS_FILE_BYTES) + " bytes a settings file may hold";
    // toml++ recurses per level: a deep text would overflow the stack.
    return settings_nesting_beyond(text, MAX_SETTINGS_NESTING);
}

std::expected<Config, std::string> parse_config_toml(std::string_view text) {
    // Must come before toml::parse, as a stack overflow there could not be caught as a
    // parse_error.
    if (auto refusal = settings_text_refusal(text)) return Failure(std::move(*refusal));
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Failure(parse_error_reason(e));
    }
    // The empty path marks the root, so its keys are told without a prefix. `root` stays alive
    // through this call, as the Records opened on the way point into it.
    return read_section<Config>(root, "");
}

}  // namespace qmx
