/*
 * Turns the page's JSON into a ConfigPayload and back, and a payload into Config and back.
 * Decoding and encoding walk the same list of ConfigPayload rows, which gives both the same keys
 * in the same order. The two Config conversions copy member by member and translate between an
 * unset optional and an empty text. The login passes through the payload only: it is handed in
 * when a payload is built from settings and dropped when settings are built from a payload.
 */
#include "config/config_payload.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <nlohmann/json.hpp>

#include "base/number_text.hpp"
#include "config/config_fields.hpp"
#include "json/json_writer.hpp"
#include "json/read_errors.hpp"

namespace qmx {

std::string default_broker_type() { return "dxtrade"; }

namespace {

using Failure = std::unexpected<std::string>;
using Status = std::expected<void, std::string>;

Failure wrong_type(std::string_view key, const char* expected, const nlohmann::json& v) {
    return Failure("invalid type for key `" + std::string(key) + "`: expected " + expected + ", found " +
                   describe_json_kind(v));
}

// Takes the number as text so that one function serves both the unsigned and the signed 64-bit
// readings.
Failure out_of_range(std::string_view key, const std::string& number) {
    return Failure("invalid value for key `" + std::string(key) + "`: " + number +
                   " is out of the signed 32-bit range");
}

Status read_int32(std::string_view key, const nlohmann::json& v, std::optional<std::int32_t>& out) {
    // Floats are refused even when whole: 1.0 is a float to the JSON library.
    if (!v.is_number_integer()) return wrong_type(key, "an integer", v);
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // The parser stores non-negative integers as unsigned and negative ones as signed. Each is
    // compared in its own type before narrowing; read as signed, 18446744073709551615 would turn
    // into -1 and pass.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) return out_of_range(key, decimal_text(u));
        out = static_cast<std::int32_t>(u);
    } else {
        auto s = v.get<std::int64_t>();
        if (s < lo || s > hi) return out_of_range(key, decimal_text(s));
        out = static_cast<std::int32_t>(s);
    }
    return {};
}

// Row f of p from the value given for it, or from none (nullptr). Null
// stands for an unset optional member; any other member reads it, and fails.
template <class F>
Status read_payload_value(const F& f, const nlohmann::json* v, ConfigPayload& p) {
    // An absent value that is not required leaves the member at its default, such as "dxtrade" for
    // broker_type.
    if (!v) return f.need == Need::Required ? Failure("missing field `" + std::string(f.key) + "`") : Status{};
    // Has to come before the type checks, which would report null as a wrong type.
    if (IS_OPTIONAL<typename F::Type> && v->is_null()) return {};
    auto& out = F::of(p);
    if constexpr (F::kind == SettingKind::Text) {
        if (!v->is_string()) return wrong_type(f.key, "a string", *v);
        out = v->template get<std::string>();
    } else if constexpr (F::kind == SettingKind::Flag) {
        if (!v->is_boolean()) return wrong_type(f.key, "a boolean", *v);
        out = v->template get<bool>();
    } else {
        // A row of a new kind stops the build here instead of being read as an integer.
        static_assert(F::kind == SettingKind::Integer);
        return read_int32(f.key, *v, out);
    }
    return {};
}

// An unset optional member is null.
void write_payload_value(JsonWriter& w, const std::string& v) { w.string(v); }
// The member's type picks the overload, so a payload row of another type needs one of its own.
void write_payload_value(JsonWriter& w, const std::optional<std::string>& v) { w.opt_string(v); }
void write_payload_value(JsonWriter& w, const std::optional<std::int32_t>& v) { w.opt_integer(v); }
void write_payload_value(JsonWriter& w, bool v) { w.boolean(v); }

}  // namespace

std::expected<ConfigPayload, std::string> decode_config_payload(const nlohmann::json& json) {
    if (!json.is_object() && !json.is_array())
        return Failure("invalid type: expected a settings object, found " + describe_json_kind(json));
    constexpr std::size_t count = SETTING_COUNT<ConfigPayload>;
    // Only too many elements are refused here. A shorter array is allowed, and the rows past its
    // end count as absent.
    if (json.is_array() && json.size() > count)
        return Failure("invalid length " + decimal_text(json.size()) + ", expected at most " + decimal_text(count) +
                       " elements");
    ConfigPayload p;
    Status st;
    std::size_t index = 0;
    for_each_setting<ConfigPayload>([&](const auto& f) {
        const nlohmann::json* v = nullptr;
        if (json.is_array()) {
            // Past the end v stays null, as for a key missing from an object: ["dxtrade","u","n"]
            // has nothing at index 3 and fails with password missing.
            if (index < json.size()) v = &json[index];
        } else if (auto it = json.find(f.key); it != json.end()) {
            v = &*it;
        }
        ++index;
        // The walk visits each row regardless, so this guard keeps the first error and reads
        // nothing after it.
        if (st) st = read_payload_value(f, v, p);
    });
    if (!st) return Failure(std::move(st.error()));
    return p;
}

std::string encode_config_payload(const ConfigPayload& p) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    for_each_setting<ConfigPayload>([&](const auto& f) { write_payload_value(w.key(f.key), f.of(p)); });
    w.end_object();
    return out;
}

ConfigPayload config_payload_from(const Config* settings, std::string username, std::string password) {
    ConfigPayload p;
    p.username = std::move(username);
    p.password = std::move(password);
    // Without settings the form keeps the payload's defaults, with the login still filled in.
    if (!settings) return p;
    p.broker_type = std::string(broker_type_text(settings->broker.broker_type));
    p.base_url = settings->broker.base_url;
    // The payload has no null for this text, so unset becomes empty; config_from_payload reverses
    // it.
    p.gateway_address = settings->broker.gateway_address.value_or("");
    p.client_id = settings->broker.client_id;
    p.account_id = settings->account.id.value_or("");
    p.allow_live = settings->account.allow_live;
    p.theme = settings->theme;
    return p;
}

Config config_from_payload(const ConfigPayload& p, std::vector<HotkeyBinding> hotkeys,
                           std::optional<std::string> theme) {
    // Starts from the defaults, so whatever is not assigned below, tui included, is reset rather
    // than carried over.
    Config c;
    c.broker.broker_type = p.broker_type == "ibkr" ? BrokerType::Ibkr : BrokerType::Dxtrade;
    c.broker.base_url = p.base_url;
    if (!p.gateway_address.empty()) c.broker.gateway_address = p.gateway_address;
    c.broker.client_id = p.client_id;
    if (!p.account_id.empty()) c.account.id = p.account_id;
    c.account.allow_live = p.allow_live;
    c.hotkeys = std::move(hotkeys);
    // The theme comes from the argument; p.theme is not consulted.
    c.theme = std::move(theme);
    return c;
}

}  // namespace qmx
