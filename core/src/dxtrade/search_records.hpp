// The answer of the DXtrade instrument search, read straight from its text:
// {"root":{"suggests":[{...}, ...]}}. A field given twice in one of these
// records is an error; everything else follows the wire record rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.hpp"

namespace qmx {

struct DxTradeSuggest {
    std::optional<nlohmann::json> id;  // any JSON value; null gives none
    std::optional<std::string> name;   // the ticker
    std::optional<std::string> description;
    std::optional<std::string> type;  // "STOCK", "ETF", ...
    std::optional<std::string> exchange;
    std::optional<double> tickSize;
};

struct MultiAssetSuggestResponse {
    std::vector<DxTradeSuggest> suggests;
};

struct MultiAssetRoot {
    MultiAssetSuggestResponse root;
};

Result<MultiAssetRoot> read_multi_asset_root_text(std::string_view text);

}  // namespace qmx
