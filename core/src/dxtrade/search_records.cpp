#include "dxtrade/search_records.hpp"

#include <array>

#include "dxtrade/ws/wire_reader.hpp"
#include "json/json_text.hpp"

namespace qmx {

using wire::Field;
using wire::Json;
using wire::Presence;

// Let the generic readers read the nested records.
Result<void> read_value(const Json& v, DxTradeSuggest& into);
Result<void> read_value(const Json& v, MultiAssetSuggestResponse& into);

namespace {

constexpr std::array SUGGEST_FIELDS{
    QMX_WIRE_FIELD(DxTradeSuggest, id, Optional),       QMX_WIRE_FIELD(DxTradeSuggest, name, Optional),
    QMX_WIRE_FIELD(DxTradeSuggest, description, Optional), QMX_WIRE_FIELD(DxTradeSuggest, type, Optional),
    QMX_WIRE_FIELD(DxTradeSuggest, exchange, Optional), QMX_WIRE_FIELD(DxTradeSuggest, tickSize, Optional),
};
constexpr std::array RESPONSE_FIELDS{QMX_WIRE_FIELD(MultiAssetSuggestResponse, suggests, Default)};
constexpr std::array ROOT_FIELDS{QMX_WIRE_FIELD(MultiAssetRoot, root, Default)};

// Where the three records sit in the answer, for the repeated-field check.
enum Role { Other = 0, Root, Response, SuggestList, Suggest };

class SearchLayout final : public RecordLayout {
public:
    int root_role() const override { return Root; }
    int member_role(int parent, std::string_view key) const override {
        if (parent == Root && key == "root") return Response;
        if (parent == Response && key == "suggests") return SuggestList;
        return Other;
    }
    int element_role(int parent, size_t index) const override {
        if (parent == Root && index == 0) return Response;
        if (parent == Response && index == 0) return SuggestList;
        if (parent == SuggestList) return Suggest;
        return Other;
    }
    bool is_field(int role, std::string_view key) const override {
        switch (role) {
            case Root: return key == "root";
            case Response: return key == "suggests";
            case Suggest:
                for (const auto& f : SUGGEST_FIELDS)
                    if (f.key == key) return true;
                return false;
            default: return false;
        }
    }
};

template <class Record, size_t N>
Result<void> read_into(const Json& v, const std::array<Field<Record>, N>& fields, std::string_view name, Record& into) {
    auto rec = wire::read_record<Record>(v, std::span<const Field<Record>>(fields), name);
    if (!rec) return fail(rec.error());
    into = std::move(*rec);
    return {};
}

}  // namespace

Result<void> read_value(const Json& v, DxTradeSuggest& into) {
    return read_into(v, SUGGEST_FIELDS, "struct DxTradeSuggest", into);
}

Result<void> read_value(const Json& v, MultiAssetSuggestResponse& into) {
    return read_into(v, RESPONSE_FIELDS, "struct MultiAssetSuggestResponse", into);
}

Result<MultiAssetRoot> read_multi_asset_root_text(std::string_view text) {
    static const SearchLayout layout;
    auto parsed = parse_checked_json(text, layout);
    if (!parsed) return fail(parsed.error());
    MultiAssetRoot root;
    if (auto r = read_into(*parsed, ROOT_FIELDS, "struct MultiAssetRoot", root); !r) return fail(r.error());
    return root;
}

}  // namespace qmx
