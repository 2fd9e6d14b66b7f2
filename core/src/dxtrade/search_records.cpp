/*
 * Turns the text of a search answer into nested records in two steps. The parse consults
 * SearchLayout, which gives each value a role and so decides where a repeated key is an error;
 * read_record then fills the structs from the field tables. The repeat check belongs to the parse
 * because a parsed JSON object holds each key only once.
 */
#include "dxtrade/search_records.hpp"

#include <tuple>

#include "base/try_assign.hpp"
#include "json/field_table.hpp"
#include "json/json_text.hpp"
#include "json/record_reader.hpp"

namespace qmx {

template <>
struct RecordFields<DxTradeSuggest> {
    static constexpr std::string_view name = "DxTradeSuggest";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    // The order counts too: a suggest sent as an array is read by position, so ["X9","MSFT"] gives
    // id and then name.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(DxTradeSuggest, id, "id", Value),
        QMX_FIELD(DxTradeSuggest, name, "name", StrictText),
        QMX_FIELD(DxTradeSuggest, description, "description", StrictText),
        QMX_FIELD(DxTradeSuggest, type, "type", StrictText),
        QMX_FIELD(DxTradeSuggest, exchange, "exchange", StrictText),
        QMX_FIELD(DxTradeSuggest, tickSize, "tickSize", StrictFloat),
    };
};

template <>
struct RecordFields<MultiAssetSuggestResponse> {
    static constexpr std::string_view name = "MultiAssetSuggestResponse";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    // A missing list reads as empty, but an explicit null is an error.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(MultiAssetSuggestResponse, suggests, "suggests", RecordList, Presence::Default),
    };
};

template <>
struct RecordFields<MultiAssetRoot> {
    static constexpr std::string_view name = "MultiAssetRoot";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(MultiAssetRoot, root, "root", Record, Presence::Default),
    };
};

namespace {

template <class R>
bool has_key(std::string_view key) {
    // find gives FIELD_COUNT for a key that is not in the table.
    return FIELD_KEYS<R>.find(key) != FIELD_COUNT<R>;
}

// Where the three records sit in the answer, for the repeated-field check.
enum Role { Other = 0, Root, Response, SuggestList, Suggest };

class SearchLayout final : public RecordLayout {
public:
    int root_role() const override { return Root; }
    int member_role(int parent, std::string_view key) const override {
        if (parent == Root && has_key<MultiAssetRoot>(key)) return Response;
        if (parent == Response && has_key<MultiAssetSuggestResponse>(key)) return SuggestList;
        return Other;
    }
    // Mirrors member_role for records sent as arrays: index 0 is the single field of the outer
    // two, and each element of the list is a suggest.
    int element_role(int parent, size_t index) const override {
        if (parent == Root && index == 0) return Response;
        if (parent == Response && index == 0) return SuggestList;
        if (parent == SuggestList) return Suggest;
        return Other;
    }
    // Other and SuggestList answer false, so keys may repeat inside an unknown field.
    bool is_field(int role, std::string_view key) const override {
        switch (role) {
            case Root: return has_key<MultiAssetRoot>(key);
            case Response: return has_key<MultiAssetSuggestResponse>(key);
            case Suggest: return has_key<DxTradeSuggest>(key);
            default: return false;
        }
    }
};

}  // namespace

Result<MultiAssetRoot> read_multi_asset_root_text(std::string_view text) {
    static const SearchLayout layout;
    nlohmann::json parsed;
    QMX_TRY_ASSIGN(parsed, parse_checked_json(text, layout));
    return read_record<MultiAssetRoot>(parsed);
}

}  // namespace qmx
