// The latest prices of one symbol. A quote carries only what one message
// told; the account state merges the present fields into the one it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qmx {

struct PriceQuote {
    std::string symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<int64_t> timestamp;

    bool operator==(const PriceQuote&) const = default;
};

}  // namespace qmx
