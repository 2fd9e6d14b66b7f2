// One result of a symbol search, the same record for every broker kind.
#pragma once

#include <optional>
#include <string>

namespace qmx {

struct SymbolMatch {
    std::optional<std::string> id;  // the broker's instrument id
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> instrument_type;
    std::optional<std::string> exchange;
    std::optional<double> tick_size;

    bool operator==(const SymbolMatch&) const = default;
};

}  // namespace qmx
