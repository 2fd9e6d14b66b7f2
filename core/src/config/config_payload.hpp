// The settings as the page's settings dialog reads and writes them: the
// connection parts of Config flattened, plus the login from the credential
// store.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace qmx {

// The broker type the page's JSON stands for when it has none.
std::string default_broker_type();

struct ConfigPayload {
    std::string broker_type = default_broker_type();  // "ibkr" is IBKR, any other text DXtrade
    std::string base_url;
    std::string username;
    std::string password;
    std::string gateway_address;  // empty: not set
    std::optional<std::int32_t> client_id;
    std::string account_id;  // empty: not set
    bool allow_live = false;
    std::optional<std::string> theme;  // back-end to page only

    bool operator==(const ConfigPayload&) const = default;
};

// Reads the page's JSON: an object with the nine keys, or an array of the
// nine values in order. The error names the key at fault: a missing
// required key, a wrong type, a client_id beyond the signed 32-bit range.
std::expected<ConfigPayload, std::string> decode_config_payload(const nlohmann::json& json);

// The object for the page: all nine keys in order, client_id and theme null
// when absent.
std::string encode_config_payload(const ConfigPayload& payload);

// What the dialog shows of held settings (none: the blank form) and a login.
ConfigPayload config_payload_from(const Config* settings, std::string username, std::string password);

// The settings a saved dialog stands for: the payload's connection parts,
// a default tui section, and the hotkeys and theme the caller keeps. The
// login is not part of them.
Config config_from_payload(const ConfigPayload& payload, std::vector<HotkeyBinding> hotkeys,
                           std::optional<std::string> theme);

}  // namespace qmx
