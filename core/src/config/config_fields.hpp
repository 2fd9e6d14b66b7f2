// The field table of each settings section and of the settings dialog's
// payload: each setting's key, its member, its kind, whether it must be given
// and how it is saved. The TOML reader and writer and the payload's reader
// and writer walk these rows, so a setting is named in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "config/base_url.hpp"
#include "config/config.hpp"
#include "config/config_payload.hpp"
#include "config/config_toml.hpp"
#include "json/field_table.hpp"

namespace qmx {

// What a setting's value is, in the file and in the page's JSON.
enum class SettingKind {
    Text,         // a string
    BrokerName,   // "dxtrade" or "ibkr"
    Flag,         // true or false
    Integer,      // an integer in the range of the member's type
    Number,       // a float, or an integer taken as its float
    Section,      // a table of the section's rows, or an array of them in row order
    SectionList,  // an array of sections, saved as one [[key]] table each
};

// Whether a setting must be given. One that is not keeps the value its member
// starts with; an optional member left unset is not saved and is null in JSON.
enum class Need { Optional, Required };

enum class Saved {
    Yes,
    Never,  // read from older files only (the login now kept in the credential store)
};

// Why the settings may not hold a text, or none.
using Refusal = std::optional<std::string> (*)(std::string_view);

// How a refusal found on save is told: under the setting's key, or as it
// is, for a refusal that names what it refuses.
enum class RefusalWording { UnderKey, AsItIs };

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

template <class R>
struct SettingFields;

template <class T>
concept SettingsSection = requires {
    SettingFields<T>::fields;
};

template <class T>
inline constexpr bool IS_SECTION_LIST = false;
template <SettingsSection T>
inline constexpr bool IS_SECTION_LIST<std::vector<T>> = true;

template <SettingKind Kind, class T>
constexpr bool kind_holds() {
    switch (Kind) {
        case SettingKind::Text: return std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;
        case SettingKind::BrokerName: return std::is_same_v<T, BrokerType>;
        case SettingKind::Flag: return std::is_same_v<T, bool>;
        case SettingKind::Integer:
            return std::is_same_v<T, std::optional<std::int32_t>> || std::is_same_v<T, std::uint64_t>;
        case SettingKind::Number: return std::is_same_v<T, std::optional<double>>;
        case SettingKind::Section: return SettingsSection<T>;
        case SettingKind::SectionList: return IS_SECTION_LIST<T>;
    }
    return false;
}

// What a row says of its setting beyond the key, each part defaulted.
struct SettingRules {
    Need need = Need::Optional;
    Saved saved = Saved::Yes;
    Refusal refusal = nullptr;  // texts only
    RefusalWording wording = RefusalWording::UnderKey;
};

template <auto Member, SettingKind Kind>
struct Setting : MemberOf<Member>, SettingRules {
    static constexpr SettingKind kind = Kind;
    static_assert(kind_holds<Kind, typename MemberOf<Member>::Type>(),
                  "the member's type is not one the kind reads and writes");

    std::string_view key;

    constexpr Setting(std::string_view k, SettingRules rules = {}) : SettingRules(rules), key(k) {}
};

// One row: the member, its key and its kind, then the parts of SettingRules
// that differ from their defaults (.need, .saved, .refusal, .wording).
#define QMX_SETTING(Record, member, key_text, kind, ...) \
    ::qmx::Setting<&Record::member, ::qmx::SettingKind::kind>(key_text, {__VA_ARGS__})

template <class R>
inline constexpr std::size_t SETTING_COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(SettingFields<R>::fields)>>;

// Calls fn(row) for every row of R, in table order.
template <class R, class Fn>
constexpr void for_each_setting(Fn&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, SettingFields<R>::fields);
}

// How many elements the array form of R holds at least: up to its last
// required row.
template <class R>
inline constexpr std::size_t REQUIRED_ELEMENTS = [] {
    std::size_t n = 0;
    std::size_t i = 0;
    for_each_setting<R>([&](const auto& f) {
        ++i;
        if (f.need == Need::Required) n = i;
    });
    return n;
}();

// The key of the row of Member, for a table that shows the same setting.
template <auto Member>
constexpr std::string_view setting_key() {
    std::string_view key;
    for_each_setting<typename member_traits<decltype(Member)>::record>([&](const auto& f) {
        if (is_member<Member>(f)) key = f.key;
    });
    return key;
}

inline std::optional<std::string> base_url_setting_refusal(std::string_view url) {
    return base_url_refusal(url, BaseUrlUse::Setting);
}

// The rows in the order the file's array forms hold them; a row per line.
// clang-format off
template <>
struct SettingFields<BrokerConfig> {
    static constexpr auto fields = std::tuple{
        QMX_SETTING(BrokerConfig, broker_type, "broker_type", BrokerName),
        QMX_SETTING(BrokerConfig, base_url, "base_url", Text, .need = Need::Required,
                    .refusal = base_url_setting_refusal, .wording = RefusalWording::AsItIs),
        QMX_SETTING(BrokerConfig, gateway_address, "gateway_address", Text),
        QMX_SETTING(BrokerConfig, client_id, "client_id", Integer),
        QMX_SETTING(BrokerConfig, username, "username", Text, .saved = Saved::Never),
        QMX_SETTING(BrokerConfig, password, "password", Text, .saved = Saved::Never),
    };
};

template <>
struct SettingFields<AccountConfig> {
    static constexpr auto fields = std::tuple{
        QMX_SETTING(AccountConfig, id, "id", Text),
        QMX_SETTING(AccountConfig, allow_live, "allow_live", Flag),
    };
};

template <>
struct SettingFields<TuiConfig> {
    static constexpr auto fields = std::tuple{
        QMX_SETTING(TuiConfig, refresh_ms, "refresh_ms", Integer),
        QMX_SETTING(TuiConfig, debug_log, "debug_log", Text),
    };
};

template <>
struct SettingFields<HotkeyBinding> {
    static constexpr auto fields = std::tuple{
        QMX_SETTING(HotkeyBinding, key, "key", Text, .need = Need::Required),
        QMX_SETTING(HotkeyBinding, action, "action", Text, .need = Need::Required),
        QMX_SETTING(HotkeyBinding, quantity, "quantity", Number),
        QMX_SETTING(HotkeyBinding, price_offset, "price_offset", Number),
    };
};

// The file's top level.
template <>
struct SettingFields<Config> {
    static constexpr auto fields = std::tuple{
        QMX_SETTING(Config, broker, "broker", Section, .need = Need::Required),
        QMX_SETTING(Config, account, "account", Section),
        QMX_SETTING(Config, tui, "tui", Section),
        QMX_SETTING(Config, hotkeys, "hotkeys", SectionList),
        QMX_SETTING(Config, theme, "theme", Text, .refusal = theme_name_refusal),
    };
};

// The settings dialog's JSON, in the order of its array form; a key the file
// has too is the file's.
template <>
struct SettingFields<ConfigPayload> {
    static constexpr auto fields = std::tuple{
        QMX_SETTING(ConfigPayload, broker_type, setting_key<&BrokerConfig::broker_type>(), Text),
        QMX_SETTING(ConfigPayload, base_url, setting_key<&BrokerConfig::base_url>(), Text, .need = Need::Required),
        QMX_SETTING(ConfigPayload, username, setting_key<&BrokerConfig::username>(), Text, .need = Need::Required),
        QMX_SETTING(ConfigPayload, password, setting_key<&BrokerConfig::password>(), Text, .need = Need::Required),
        QMX_SETTING(ConfigPayload, gateway_address, setting_key<&BrokerConfig::gateway_address>(), Text),
        QMX_SETTING(ConfigPayload, client_id, setting_key<&BrokerConfig::client_id>(), Integer),
        QMX_SETTING(ConfigPayload, account_id, "account_id", Text, .need = Need::Required),
        QMX_SETTING(ConfigPayload, allow_live, setting_key<&AccountConfig::allow_live>(), Flag, .need = Need::Required),
        QMX_SETTING(ConfigPayload, theme, setting_key<&Config::theme>(), Text),
    };
};
// clang-format on

}  // namespace qmx
