// One tradable symbol as the broker describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/text_map.hpp"

namespace qmx {

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;  // the account state keys instruments by it
    std::optional<std::string> description;
    std::optional<std::string> instrument_type;  // key "type"
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<int32_t> currency_precision;
    std::optional<int32_t> precision;
    std::optional<double> pips_size;
    std::optional<double> quantity_increment;
    std::optional<int32_t> quantity_precision;
    std::optional<double> price_increment;
    std::optional<double> lot_size;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> trading_hours;
    // Borrow status lives here under keys containing "EASY_TO_BORROW".
    std::optional<TextMap> additional_fields;

    bool operator==(const Instrument&) const = default;
};

}  // namespace qmx
