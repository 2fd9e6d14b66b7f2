// WsEnvelope: one JSON message of the DXtrade stream, before the dispatcher
// reads its body by type.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "json/field_table.hpp"
#include "base/core_error.hpp"

namespace qmx {

struct WsEnvelope {
    std::string type;
    nlohmann::json account_id;  // any JSON value; null when absent
    nlohmann::json body;        // any JSON value; null when absent
};

// Its keys, for the readers that look an envelope's members up by name.
template <>
struct RecordFields<WsEnvelope> {
    static constexpr std::string_view name = "WsEnvelope";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(WsEnvelope, type, "type", StrictText, Presence::Required),
        QMX_FIELD(WsEnvelope, account_id, "accountId", Value),
        QMX_FIELD(WsEnvelope, body, "body", Value),
    };
};

// Reads one envelope from JSON text: an object with a string "type" (other
// keys skipped, a repeated field refused) or an array [type, accountId,
// body] of one to three elements. Nothing may follow the value.
Result<WsEnvelope> read_envelope(std::string_view text);

}  // namespace qmx
