// Reading config.toml into a Config. Every section may be a table, an inline
// table or an array of its fields in declaration order; unknown keys are
// ignored; missing keys take their defaults.
#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "base/number_text.hpp"
#include "base/try_assign.hpp"
#include "config/base_url.hpp"
#include "config/config_toml.hpp"

namespace qmx {
namespace {

template <class T>
using Read = std::expected<T, std::string>;
using Failure = std::unexpected<std::string>;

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

// One record as given in the file: a table (fields by name) or an array
// (fields by position, in declaration order).
class Record {
public:
    Record() = default;

    static Read<Record> open(const toml::node& n, std::string path, std::span<const std::string_view> names,
                             std::size_t required) {
        if (const auto* t = n.as_table()) return Record(t, nullptr, std::move(path), names);
        if (const auto* a = n.as_array()) {
            if (a->size() < required)
                return Failure("invalid length " + decimal_text(a->size()) + ", expected at least " +
                               decimal_text(required) + " elements for key `" + path + "`" + where(n.source().begin));
            return Record(nullptr, a, std::move(path), names);
        }
        return wrong_type(path, "a table or an array", n);
    }

    const toml::node* field(std::string_view name) const {
        if (table_) return table_->get(name);
        std::size_t i = position(name);
        return i < array_->size() ? array_->get(i) : nullptr;
    }

    std::string key(std::string_view name) const {
        return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
    }

    Failure missing(std::string_view name) const {
        if (path_.empty()) return Failure("missing field `" + std::string(name) + "`");
        return Failure("missing field `" + std::string(name) + "` for key `" + path_ + "`");
    }

    Read<std::optional<std::string>> text(std::string_view name) const {
        const auto* n = field(name);
        if (!n) return std::nullopt;
        if (const auto* s = n->as_string()) return s->get();
        return wrong_type(key(name), "a string", *n);
    }

    Read<std::string> required_text(std::string_view name) const {
        auto t = text(name);
        if (!t) return Failure(std::move(t.error()));
        if (!*t) return missing(name);
        return std::move(**t);
    }

    Read<std::optional<bool>> boolean(std::string_view name) const {
        const auto* n = field(name);
        if (!n) return std::nullopt;
        if (const auto* b = n->as_boolean()) return b->get();
        return wrong_type(key(name), "a boolean", *n);
    }

    Read<std::optional<std::int64_t>> integer(std::string_view name) const {
        const auto* n = field(name);
        if (!n) return std::nullopt;
        if (const auto* v = n->as_integer()) return v->get();
        return wrong_type(key(name), "an integer", *n);
    }

    // Floats and integers alike; an integer is taken as the float of its value.
    Read<std::optional<double>> number(std::string_view name) const {
        const auto* n = field(name);
        if (!n) return std::nullopt;
        if (const auto* f = n->as_floating_point()) return f->get();
        if (const auto* v = n->as_integer()) return static_cast<double>(v->get());
        return wrong_type(key(name), "a number", *n);
    }

    const toml::node& node_of(std::string_view name) const { return *field(name); }

private:
    // Where the array form holds the named field: its place in the names.
    std::size_t position(std::string_view name) const {
        std::size_t i = 0;
        while (i < names_.size() && names_[i] != name) ++i;
        return i;
    }

    Record(const toml::table* t, const toml::array* a, std::string path, std::span<const std::string_view> names)
        : table_(t), array_(a), path_(std::move(path)), names_(names) {}

    const toml::table* table_ = nullptr;
    const toml::array* array_ = nullptr;
    std::string path_;
    std::span<const std::string_view> names_;
};

constexpr std::array<std::string_view, 5> CONFIG_FIELDS = {"broker", "account", "tui", "hotkeys", "theme"};
constexpr std::array<std::string_view, 6> BROKER_FIELDS = {"broker_type", "base_url", "gateway_address",
                                                           "client_id",   "username", "password"};
constexpr std::array<std::string_view, 2> ACCOUNT_FIELDS = {"id", "allow_live"};
constexpr std::array<std::string_view, 2> TUI_FIELDS = {"refresh_ms", "debug_log"};
constexpr std::array<std::string_view, 4> HOTKEY_FIELDS = {"key", "action", "quantity", "price_offset"};

Read<BrokerConfig> read_broker(const toml::node& n) {
    Record r;
    QMX_TRY_ASSIGN(r, Record::open(n, "broker", BROKER_FIELDS, 2));
    BrokerConfig b;
    std::optional<std::string> type_text;
    QMX_TRY_ASSIGN(type_text, r.text("broker_type"));
    if (type_text) {
        auto t = broker_type_from_text(*type_text);
        if (!t)
            return bad_value(r.key("broker_type"), "unknown variant `" + *type_text + "`, expected `dxtrade` or `ibkr`",
                             r.node_of("broker_type"));
        b.broker_type = *t;
    }
    QMX_TRY_ASSIGN(b.base_url, r.required_text("base_url"));
    if (auto refusal = base_url_refusal(b.base_url, BaseUrlUse::Setting))
        return bad_value(r.key("base_url"), *refusal, r.node_of("base_url"));
    QMX_TRY_ASSIGN(b.gateway_address, r.text("gateway_address"));
    std::optional<std::int64_t> client_id;
    QMX_TRY_ASSIGN(client_id, r.integer("client_id"));
    if (client_id) {
        if (*client_id < std::numeric_limits<std::int32_t>::min() ||
            *client_id > std::numeric_limits<std::int32_t>::max())
            return bad_value(r.key("client_id"), decimal_text(*client_id) + " is out of the signed 32-bit range",
                             r.node_of("client_id"));
        b.client_id = static_cast<std::int32_t>(*client_id);
    }
    QMX_TRY_ASSIGN(b.username, r.text("username"));
    QMX_TRY_ASSIGN(b.password, r.text("password"));
    return b;
}

Read<AccountConfig> read_account(const toml::node& n) {
    Record r;
    QMX_TRY_ASSIGN(r, Record::open(n, "account", ACCOUNT_FIELDS, 0));
    AccountConfig a;
    QMX_TRY_ASSIGN(a.id, r.text("id"));
    std::optional<bool> allow_live;
    QMX_TRY_ASSIGN(allow_live, r.boolean("allow_live"));
    a.allow_live = allow_live.value_or(false);
    return a;
}

Read<TuiConfig> read_tui(const toml::node& n) {
    Record r;
    QMX_TRY_ASSIGN(r, Record::open(n, "tui", TUI_FIELDS, 0));
    TuiConfig t;
    std::optional<std::int64_t> refresh_ms;
    QMX_TRY_ASSIGN(refresh_ms, r.integer("refresh_ms"));
    if (refresh_ms) {
        if (*refresh_ms < 0)
            return bad_value(r.key("refresh_ms"),
                             decimal_text(*refresh_ms) + " is negative, expected an unsigned integer",
                             r.node_of("refresh_ms"));
        t.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
    }
    QMX_TRY_ASSIGN(t.debug_log, r.text("debug_log"));
    return t;
}

Read<HotkeyBinding> read_hotkey(const toml::node& n, std::string path) {
    Record r;
    QMX_TRY_ASSIGN(r, Record::open(n, std::move(path), HOTKEY_FIELDS, 2));
    HotkeyBinding h;
    QMX_TRY_ASSIGN(h.key, r.required_text("key"));
    QMX_TRY_ASSIGN(h.action, r.required_text("action"));
    QMX_TRY_ASSIGN(h.quantity, r.number("quantity"));
    QMX_TRY_ASSIGN(h.price_offset, r.number("price_offset"));
    return h;
}

Read<std::vector<HotkeyBinding>> read_hotkeys(const toml::node& n) {
    const auto* a = n.as_array();
    if (!a) return wrong_type("hotkeys", "an array", n);
    std::vector<HotkeyBinding> list;
    list.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        HotkeyBinding h;
        QMX_TRY_ASSIGN(h, read_hotkey(*a->get(i), "hotkeys[" + decimal_text(i) + "]"));
        list.push_back(std::move(h));
    }
    return list;
}

Read<Config> read_config(const toml::table& root) {
    Record top;
    QMX_TRY_ASSIGN(top, Record::open(root, "", CONFIG_FIELDS, 1));
    Config c;
    const auto* broker = top.field("broker");
    if (!broker) return top.missing("broker");
    QMX_TRY_ASSIGN(c.broker, read_broker(*broker));
    if (const auto* n = top.field("account")) QMX_TRY_ASSIGN(c.account, read_account(*n));
    if (const auto* n = top.field("tui")) QMX_TRY_ASSIGN(c.tui, read_tui(*n));
    if (const auto* n = top.field("hotkeys")) QMX_TRY_ASSIGN(c.hotkeys, read_hotkeys(*n));
    QMX_TRY_ASSIGN(c.theme, top.text("theme"));
    if (c.theme)
        if (auto refusal = theme_name_refusal(*c.theme)) return bad_value("theme", *refusal, top.node_of("theme"));
    return c;
}

// toml++ reports a key given twice as a redefinition; say it the way the
// other reasons name keys.
std::string parse_error_reason(const toml::parse_error& e) {
    std::string_view d = e.description();
    constexpr std::string_view redefine = "cannot redefine existing ";
    if (auto at = d.find(redefine); at != std::string_view::npos) {
        auto open = d.find('\'', at);
        auto close = open == std::string_view::npos ? open : d.find('\'', open + 1);
        if (close != std::string_view::npos)
            return "duplicate field `" + std::string(d.substr(open + 1, close - open - 1)) + "`" +
                   where(e.source().begin);
    }
    return std::string(d) + where(e.source().begin);
}

}  // namespace

std::optional<std::string> theme_name_refusal(std::string_view theme) {
    if (theme.size() <= MAX_THEME_NAME_BYTES) return std::nullopt;
    return "a theme name of " + decimal_text(theme.size()) + " bytes, longer than " +
           decimal_text(MAX_THEME_NAME_BYTES);
}

std::optional<std::string> settings_text_refusal(std::string_view text) {
    if (text.size() > MAX_SETTINGS_FILE_BYTES)
        return "the text is " + decimal_text(text.size()) + " bytes, larger than the " +
               decimal_text(MAX_SETTINGS_FILE_BYTES) + " bytes a settings file may hold";
    // toml++ recurses per level: a deep text would overflow the stack.
    return settings_nesting_beyond(text, MAX_SETTINGS_NESTING);
}

std::expected<Config, std::string> parse_config_toml(std::string_view text) {
    if (auto refusal = settings_text_refusal(text)) return Failure(std::move(*refusal));
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Failure(parse_error_reason(e));
    }
    return read_config(root);
}

}  // namespace qmx
