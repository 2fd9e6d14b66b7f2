/*
 * Turns broker JSON into trading records, from a parsed value or straight from text. Parsed values
 * go through read_record and read_record_list, while text is split by parse_record_text and then
 * filled member by member in read_record_text. Both follow the field tables, so a new field needs
 * a row there and no code here. The first failure ends the reading and comes back in the Result.
 * The opt_ helpers at the end work without a table.
 */
#include "model/record_readers.hpp"

#include <array>

#include "base/try_assign.hpp"
#include "json/json_text.hpp"
#include "json/json_value_text.hpp"
#include "json/json_writer.hpp"
#include "json/read_errors.hpp"
#include "json/record_reader.hpp"
#include "model/record_fields.hpp"

namespace qmx {

namespace {

using json = nlohmann::json;
using Status = Result<void>;

// The same steps over text: members in text order, a repeated record key
// fails, and every error says where reading stopped.
template <class R>
Result<R> read_record_text(std::string_view text) {
    // n is also what FIELD_KEYS gives for a key that is not in the table.
    constexpr size_t n = FIELD_COUNT<R>;
    auto parsed = parse_record_text(text);
    if (!parsed) return fail(std::move(parsed.error()));
    auto at = [&](Status st, size_t offset) {
        return fail(CoreError::json(st.error().text + text_position(text, offset)));
    };
    R r{};
    switch (parsed->shape) {
        case RecordText::Shape::Object: {
            // Marks go by field index, so a repeated unknown key passes.
            std::array<bool, n> seen{};
            for (const auto& m : parsed->members) {
                size_t i = FIELD_KEYS<R>.find(m.key);
                if (i == n) continue;
                // The offset is the end of the second key: in {"symbol":"A","symbol":"B"} that is
                // column 22.
                if (seen[i])
                    return fail(CoreError::json("duplicate field `" + m.key + "`" + text_position(text, m.key_end)));
                seen[i] = true;
                if (auto st = read_given_at(i, &m.value, false, r); !st) return at(std::move(st), m.value_end);
            }
            return r;
        }
        case RecordText::Shape::Array: {
            // Checked before the loop, so i stays a valid field index. A shorter array leaves the
            // remaining fields as R{} set them.
            if (parsed->members.size() > n)
                return at(fail(invalid_length(parsed->members.size(), too_many_elements_expected<R>())), parsed->end);
            for (size_t i = 0; i < parsed->members.size(); ++i) {
                const auto& m = parsed->members[i];
                if (auto st = read_given_at(i, &m.value, true, r); !st) return at(std::move(st), m.value_end);
            }
            return r;
        }
        case RecordText::Shape::Other: break;
    }
    return at(fail(invalid_type(parsed->value, field_read::record_name<R>())), parsed->end);
}

}  // namespace

Result<Order> deserialize_order(const json& v) { return read_record<Order>(v); }
Result<OrderLeg> deserialize_order_leg(const json& v) { return read_record<OrderLeg>(v); }
Result<Position> deserialize_position(const json& v) { return read_record<Position>(v); }
Result<Instrument> deserialize_instrument(const json& v) { return read_record<Instrument>(v); }

namespace {

// null gives none.
template <class R>
Result<std::optional<R>> read_optional_record(const json& v) {
    // An empty object is not null and gives a record with its fields absent.
    if (v.is_null()) return std::optional<R>{};
    R r{};
    QMX_TRY_ASSIGN(r, read_record<R>(v));
    return std::optional<R>(std::move(r));
}

}  // namespace

Result<std::optional<PositionKey>> deserialize_position_key(const json& v) {
    return read_optional_record<PositionKey>(v);
}

Result<std::optional<AccountMetrics>> deserialize_account_metrics(const json& v) {
    return read_optional_record<AccountMetrics>(v);
}

Result<std::vector<Order>> deserialize_orders(const json& v) { return read_record_list<Order>(v); }
Result<std::vector<Position>> deserialize_positions(const json& v) { return read_record_list<Position>(v); }
Result<std::vector<Instrument>> deserialize_instruments(const json& v) { return read_record_list<Instrument>(v); }

Result<Instrument> deserialize_instrument_text(std::string_view text) { return read_record_text<Instrument>(text); }

std::optional<std::string> opt_string_from_any(const json& v) {
    if (v.is_null()) return std::nullopt;
    return json_value_to_string(v);
}

Result<std::optional<std::string>> opt_string_from_any_text(std::string_view text) {
    // The text becomes a plain JSON value first, so a repeated key is no error here and the last
    // one wins.
    json v;
    QMX_TRY_ASSIGN(v, parse_json_text(text));
    return opt_string_from_any(v);
}

std::optional<double> opt_float_from_any(const json& v) {
    // Checking the kind first keeps get from throwing on other kinds. Integers beyond 2^53 may be
    // rounded.
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

}  // namespace qmx
