#include "config/config_payload.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <nlohmann/json.hpp>

#include "base/number_text.hpp"
#include "base/try_assign.hpp"
#include "json/json_writer.hpp"
#include "json/read_errors.hpp"

namespace qmx {

std::string default_broker_type() { return "dxtrade"; }

namespace {

using Failure = std::unexpected<std::string>;

// The payload's keys, in the order of its array form.
constexpr std::array<std::string_view, 9> PAYLOAD_KEYS = {"broker_type", "base_url",        "username",
                                                          "password",    "gateway_address", "client_id",
                                                          "account_id",  "allow_live",      "theme"};

// The page's payload as an object (values by key) or an array (values by
// position); an absent value is nullptr.
class Fields {
public:
    explicit Fields(const nlohmann::json& json) : json_(json) {}

    const nlohmann::json* at(std::string_view key) const {
        if (json_.is_object()) {
            auto it = json_.find(key);
            return it == json_.end() ? nullptr : &*it;
        }
        std::size_t i = position(key);
        return i < json_.size() ? &json_[i] : nullptr;
    }

    static Failure wrong_type(std::string_view key, const char* expected, const nlohmann::json& v) {
        return Failure("invalid type for key `" + std::string(key) + "`: expected " + expected + ", found " +
                       describe_json_kind(v));
    }

    std::expected<std::optional<std::string>, std::string> text(std::string_view key) const {
        const auto* v = at(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) return wrong_type(key, "a string", *v);
        return v->get<std::string>();
    }

    std::expected<std::string, std::string> required_text(std::string_view key) const {
        auto t = text(key);
        if (!t) return Failure(std::move(t.error()));
        if (!*t) return missing(key);
        return std::move(**t);
    }

    static Failure missing(std::string_view key) { return Failure("missing field `" + std::string(key) + "`"); }

private:
    // Where the array form holds the key's value.
    static std::size_t position(std::string_view key) {
        std::size_t i = 0;
        while (i < PAYLOAD_KEYS.size() && PAYLOAD_KEYS[i] != key) ++i;
        return i;
    }

    const nlohmann::json& json_;
};

}  // namespace

std::expected<ConfigPayload, std::string> decode_config_payload(const nlohmann::json& json) {
    if (!json.is_object() && !json.is_array())
        return Failure("invalid type: expected a settings object, found " + describe_json_kind(json));
    if (json.is_array() && json.size() > PAYLOAD_KEYS.size())
        return Failure("invalid length " + decimal_text(json.size()) + ", expected at most 9 elements");
    Fields f(json);
    ConfigPayload p;

    std::optional<std::string> text;
    QMX_TRY_ASSIGN(text, f.text("broker_type"));
    p.broker_type = text.value_or(default_broker_type());
    QMX_TRY_ASSIGN(p.base_url, f.required_text("base_url"));
    QMX_TRY_ASSIGN(p.username, f.required_text("username"));
    QMX_TRY_ASSIGN(p.password, f.required_text("password"));
    QMX_TRY_ASSIGN(text, f.text("gateway_address"));
    p.gateway_address = text.value_or("");

    if (const auto* v = f.at("client_id"); v && !v->is_null()) {
        if (!v->is_number_integer()) return Fields::wrong_type("client_id", "an integer", *v);
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(hi))
                return Failure("invalid value for key `client_id`: " + decimal_text(u) +
                               " is out of the signed 32-bit range");
            p.client_id = static_cast<std::int32_t>(u);
        } else {
            auto s = v->get<std::int64_t>();
            if (s < lo || s > hi)
                return Failure("invalid value for key `client_id`: " + decimal_text(s) +
                               " is out of the signed 32-bit range");
            p.client_id = static_cast<std::int32_t>(s);
        }
    }

    auto account = f.required_text("account_id");
    if (!account) return Failure(std::move(account.error()));
    p.account_id = std::move(*account);

    const auto* live = f.at("allow_live");
    if (!live) return Fields::missing("allow_live");
    if (!live->is_boolean()) return Fields::wrong_type("allow_live", "a boolean", *live);
    p.allow_live = live->get<bool>();

    if (const auto* v = f.at("theme"); v && !v->is_null()) {
        if (!v->is_string()) return Fields::wrong_type("theme", "a string", *v);
        p.theme = v->get<std::string>();
    }
    return p;
}

std::string encode_config_payload(const ConfigPayload& p) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("broker_type").string(p.broker_type);
    w.key("base_url").string(p.base_url);
    w.key("username").string(p.username);
    w.key("password").string(p.password);
    w.key("gateway_address").string(p.gateway_address);
    w.key("client_id").opt_integer(p.client_id);
    w.key("account_id").string(p.account_id);
    w.key("allow_live").boolean(p.allow_live);
    w.key("theme").opt_string(p.theme);
    w.end_object();
    return out;
}

ConfigPayload config_payload_from(const Config* settings, std::string username, std::string password) {
    ConfigPayload p;
    p.username = std::move(username);
    p.password = std::move(password);
    if (!settings) return p;
    p.broker_type = std::string(broker_type_text(settings->broker.broker_type));
    p.base_url = settings->broker.base_url;
    p.gateway_address = settings->broker.gateway_address.value_or("");
    p.client_id = settings->broker.client_id;
    p.account_id = settings->account.id.value_or("");
    p.allow_live = settings->account.allow_live;
    p.theme = settings->theme;
    return p;
}

Config config_from_payload(const ConfigPayload& p, std::vector<HotkeyBinding> hotkeys,
                           std::optional<std::string> theme) {
    Config c;
    c.broker.broker_type = p.broker_type == "ibkr" ? BrokerType::Ibkr : BrokerType::Dxtrade;
    c.broker.base_url = p.base_url;
    if (!p.gateway_address.empty()) c.broker.gateway_address = p.gateway_address;
    c.broker.client_id = p.client_id;
    if (!p.account_id.empty()) c.account.id = p.account_id;
    c.account.allow_live = p.allow_live;
    c.hotkeys = std::move(hotkeys);
    c.theme = std::move(theme);
    return c;
}

}  // namespace qmx
