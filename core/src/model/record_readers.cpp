#include "model/record_readers.hpp"

#include <charconv>
#include <limits>
#include <span>

#include "json/json_text.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

using json = nlohmann::json;
using Status = Result<void>;

// How the expected kind is named in error texts.
constexpr std::string_view kText = "a string";
constexpr std::string_view kFloat = "a 64-bit float";
constexpr std::string_view kInt64 = "a signed 64-bit integer";
constexpr std::string_view kInt32 = "a signed 32-bit integer";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kMap = "a map";
constexpr std::string_view kSequence = "a sequence";

void append_decimal(std::string& out, auto v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// How the offending value is named in error texts.
std::string found(const json& v) {
    std::string s;
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            s = "integer `";
            append_decimal(s, v.get<int64_t>());
            return s + "`";
        case json::value_t::number_unsigned:
            s = "integer `";
            append_decimal(s, v.get<uint64_t>());
            return s + "`";
        case json::value_t::number_float:
            s = "floating point `";
            append_number_text(s, v.get<double>());
            return s + "`";
        case json::value_t::string:
            s = "string ";
            append_json_string(s, v.get_ref<const std::string&>());
            return s;
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary:
        case json::value_t::discarded: return "bytes";
    }
    return "value";
}

std::unexpected<CoreError> invalid_type(const json& v, std::string_view expected) {
    return fail(CoreError::json("invalid type: " + found(v) + ", expected " + std::string(expected)));
}

std::unexpected<CoreError> invalid_value(const json& v, std::string_view expected) {
    return fail(CoreError::json("invalid value: " + found(v) + ", expected " + std::string(expected)));
}

std::unexpected<CoreError> invalid_length(size_t length) {
    std::string s = "invalid length ";
    append_decimal(s, length);
    return fail(CoreError::json(s + ", expected fewer elements in array"));
}

// ---- field readers: null leaves the field absent ----

Status strict_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return invalid_type(v, kText);
    out = v.get<std::string>();
    return {};
}

Status lenient_text(const json& v, std::optional<std::string>& out) {
    out = opt_string_from_any(v);
    return {};
}

Status strict_float(const json& v, std::optional<double>& out) {
    if (v.is_null()) return {};
    if (!v.is_number()) return invalid_type(v, kFloat);
    out = v.get<double>();
    return {};
}

Status lenient_float(const json& v, std::optional<double>& out) {
    out = opt_float_from_any(v);
    return {};
}

Status int64_field(const json& v, std::optional<int64_t>& out) {
    if (v.is_null()) return {};
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return invalid_value(v, kInt64);
        out = static_cast<int64_t>(u);
        return {};
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return {};
    }
    return invalid_type(v, kInt64);
}

Status int32_field(const json& v, std::optional<int32_t>& out) {
    if (v.is_null()) return {};
    if (!v.is_number_integer()) return invalid_type(v, kInt32);  // also true for unsigned
    bool fits = v.is_number_unsigned()
                    ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                    : v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                          v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) return invalid_value(v, kInt32);
    out = static_cast<int32_t>(v.get<int64_t>());
    return {};
}

Status bool_field(const json& v, std::optional<bool>& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return invalid_type(v, kBool);
    out = v.get<bool>();
    return {};
}

Status json_field(const json& v, std::optional<json>& out) {
    if (!v.is_null()) out = v;
    return {};
}

Status text_map_field(const json& v, std::optional<TextMap>& out) {
    if (v.is_null()) return {};
    if (!v.is_object()) return invalid_type(v, kMap);
    TextMap map;
    map.reserve(v.size());
    for (const auto& [k, member] : v.items()) {
        if (!member.is_string()) return invalid_type(member, kText);
        map.insert_or_assign(k, member.get<std::string>());
    }
    out = std::move(map);
    return {};
}

Status leg_list_field(const json& v, std::optional<std::vector<OrderLeg>>& out) {
    if (v.is_null()) return {};
    if (!v.is_array()) return invalid_type(v, kSequence);
    std::vector<OrderLeg> legs;
    legs.reserve(v.size());
    for (const auto& e : v) {
        auto leg = deserialize_order_leg(e);
        if (!leg) return fail(std::move(leg.error()));
        legs.push_back(std::move(*leg));
    }
    out = std::move(legs);
    return {};
}

Status position_key_field(const json& v, std::optional<PositionKey>& out) {
    auto key = deserialize_position_key(v);
    if (!key) return fail(std::move(key.error()));
    out = std::move(*key);
    return {};
}

// ---- records: one table of fields each, in declaration order ----

template <class R>
struct FieldSpec {
    std::string_view key;
    Status (*read)(const json&, R&);
};

const FieldSpec<OrderLeg> kOrderLegFields[] = {
    {"instrument", [](const json& v, OrderLeg& r) { return strict_text(v, r.instrument); }},
    {"positionEffect", [](const json& v, OrderLeg& r) { return strict_text(v, r.position_effect); }},
    {"price", [](const json& v, OrderLeg& r) { return lenient_float(v, r.price); }},
    {"legRatio", [](const json& v, OrderLeg& r) { return lenient_float(v, r.leg_ratio); }},
    {"quantity", [](const json& v, OrderLeg& r) { return lenient_float(v, r.quantity); }},
    {"filledQuantity", [](const json& v, OrderLeg& r) { return lenient_float(v, r.filled_quantity); }},
    {"remainingQuantity", [](const json& v, OrderLeg& r) { return lenient_float(v, r.remaining_quantity); }},
    {"averagePrice", [](const json& v, OrderLeg& r) { return lenient_float(v, r.average_price); }},
};

const FieldSpec<Order> kOrderFields[] = {
    {"account", [](const json& v, Order& r) { return strict_text(v, r.account); }},
    {"orderId", [](const json& v, Order& r) { return lenient_text(v, r.order_id); }},
    {"orderCode", [](const json& v, Order& r) { return strict_text(v, r.order_code); }},
    {"version", [](const json& v, Order& r) { return int64_field(v, r.version); }},
    {"clientOrderId", [](const json& v, Order& r) { return strict_text(v, r.client_order_id); }},
    {"actionCode", [](const json& v, Order& r) { return strict_text(v, r.action_code); }},
    {"legCount", [](const json& v, Order& r) { return int64_field(v, r.leg_count); }},
    {"type", [](const json& v, Order& r) { return strict_text(v, r.order_type); }},
    {"instrument", [](const json& v, Order& r) { return strict_text(v, r.instrument); }},
    {"status", [](const json& v, Order& r) { return strict_text(v, r.status); }},
    {"finalStatus", [](const json& v, Order& r) { return bool_field(v, r.final_status); }},
    {"side", [](const json& v, Order& r) { return strict_text(v, r.side); }},
    {"tif", [](const json& v, Order& r) { return strict_text(v, r.tif); }},
    {"legs", [](const json& v, Order& r) { return leg_list_field(v, r.legs); }},
    {"issueTime", [](const json& v, Order& r) { return strict_text(v, r.issue_time); }},
    {"transactionTime", [](const json& v, Order& r) { return strict_text(v, r.transaction_time); }},
    {"orderChainId", [](const json& v, Order& r) { return lenient_text(v, r.order_chain_id); }},
    {"quantity", [](const json& v, Order& r) { return lenient_float(v, r.quantity); }},
    {"limitPrice", [](const json& v, Order& r) { return lenient_float(v, r.limit_price); }},
    {"averagePrice", [](const json& v, Order& r) { return lenient_float(v, r.average_price); }},
    {"filledQuantity", [](const json& v, Order& r) { return lenient_float(v, r.filled_quantity); }},
    {"remainingQuantity", [](const json& v, Order& r) { return lenient_float(v, r.remaining_quantity); }},
    {"rejectReason", [](const json& v, Order& r) { return strict_text(v, r.reject_reason); }},
    {"timeInForce", [](const json& v, Order& r) { return strict_text(v, r.time_in_force); }},
    {"instruments", [](const json& v, Order& r) { return json_field(v, r.instruments); }},
    {"createdTime", [](const json& v, Order& r) { return int64_field(v, r.created_time); }},
    {"modifiedTime", [](const json& v, Order& r) { return int64_field(v, r.modified_time); }},
    {"lastFillTime", [](const json& v, Order& r) { return int64_field(v, r.last_fill_time); }},
};

const FieldSpec<PositionKey> kPositionKeyFields[] = {
    {"instrumentId", [](const json& v, PositionKey& r) { return lenient_text(v, r.instrument_id); }},
    {"positionCode", [](const json& v, PositionKey& r) { return strict_text(v, r.position_code); }},
};

const FieldSpec<Position> kPositionFields[] = {
    {"uid", [](const json& v, Position& r) { return strict_text(v, r.uid); }},
    {"accountId", [](const json& v, Position& r) { return strict_text(v, r.account_id); }},
    {"positionKey", [](const json& v, Position& r) { return position_key_field(v, r.position_key); }},
    {"quantity", [](const json& v, Position& r) { return strict_float(v, r.quantity); }},
    {"cost", [](const json& v, Position& r) { return strict_float(v, r.cost); }},
    {"costBasis", [](const json& v, Position& r) { return strict_float(v, r.cost_basis); }},
    {"openCost", [](const json& v, Position& r) { return strict_float(v, r.open_cost); }},
    {"marginRate", [](const json& v, Position& r) { return strict_float(v, r.margin_rate); }},
    {"time", [](const json& v, Position& r) { return int64_field(v, r.time); }},
    {"modifiedTime", [](const json& v, Position& r) { return int64_field(v, r.modified_time); }},
    {"userLogin", [](const json& v, Position& r) { return strict_text(v, r.user_login); }},
    {"takeProfit", [](const json& v, Position& r) { return json_field(v, r.take_profit); }},
    {"stopLoss", [](const json& v, Position& r) { return json_field(v, r.stop_loss); }},
    {"symbol", [](const json& v, Position& r) { return strict_text(v, r.symbol); }},
};

const FieldSpec<Instrument> kInstrumentFields[] = {
    {"id", [](const json& v, Instrument& r) { return lenient_text(v, r.id); }},
    {"symbol", [](const json& v, Instrument& r) { return strict_text(v, r.symbol); }},
    {"description", [](const json& v, Instrument& r) { return strict_text(v, r.description); }},
    {"type", [](const json& v, Instrument& r) { return strict_text(v, r.instrument_type); }},
    {"subtype", [](const json& v, Instrument& r) { return strict_text(v, r.subtype); }},
    {"currency", [](const json& v, Instrument& r) { return strict_text(v, r.currency); }},
    {"currencyPrecision", [](const json& v, Instrument& r) { return int32_field(v, r.currency_precision); }},
    {"precision", [](const json& v, Instrument& r) { return int32_field(v, r.precision); }},
    {"pipsSize", [](const json& v, Instrument& r) { return strict_float(v, r.pips_size); }},
    {"quantityIncrement", [](const json& v, Instrument& r) { return strict_float(v, r.quantity_increment); }},
    {"quantityPrecision", [](const json& v, Instrument& r) { return int32_field(v, r.quantity_precision); }},
    {"priceIncrement", [](const json& v, Instrument& r) { return strict_float(v, r.price_increment); }},
    {"lotSize", [](const json& v, Instrument& r) { return strict_float(v, r.lot_size); }},
    {"multiplier", [](const json& v, Instrument& r) { return strict_float(v, r.multiplier); }},
    {"open", [](const json& v, Instrument& r) { return bool_field(v, r.open); }},
    {"tradingHours", [](const json& v, Instrument& r) { return strict_text(v, r.trading_hours); }},
    {"additionalFields", [](const json& v, Instrument& r) { return text_map_field(v, r.additional_fields); }},
};

const FieldSpec<AccountMetrics> kMetricsFields[] = {
    {"availableFunds", [](const json& v, AccountMetrics& r) { return strict_float(v, r.available_funds); }},
    {"openPl", [](const json& v, AccountMetrics& r) { return strict_float(v, r.open_pl); }},
    {"equity", [](const json& v, AccountMetrics& r) { return strict_float(v, r.equity); }},
    {"initialMargin", [](const json& v, AccountMetrics& r) { return strict_float(v, r.initial_margin); }},
    {"maintenanceMargin", [](const json& v, AccountMetrics& r) { return strict_float(v, r.maintenance_margin); }},
    {"netLiquidation", [](const json& v, AccountMetrics& r) { return strict_float(v, r.net_liquidation); }},
    {"cashWithoutLoan", [](const json& v, AccountMetrics& r) { return strict_float(v, r.cash_without_loan); }},
    {"stockBuyingPower", [](const json& v, AccountMetrics& r) { return strict_float(v, r.stock_buying_power); }},
    {"settledFunds", [](const json& v, AccountMetrics& r) { return strict_float(v, r.settled_funds); }},
    {"dayClosedPl", [](const json& v, AccountMetrics& r) { return strict_float(v, r.day_closed_pl); }},
    {"dayNetPl", [](const json& v, AccountMetrics& r) { return strict_float(v, r.day_net_pl); }},
    {"dayOpenPl", [](const json& v, AccountMetrics& r) { return strict_float(v, r.day_open_pl); }},
};

template <class R>
const FieldSpec<R>* find_field(std::span<const FieldSpec<R>> fields, std::string_view key) {
    for (const auto& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

template <class R>
Result<R> read_record(const json& v, std::span<const FieldSpec<R>> fields, std::string_view name) {
    R r{};
    if (v.is_object()) {
        for (const auto& [k, member] : v.get_ref<const json::object_t&>()) {
            const FieldSpec<R>* f = find_field(fields, k);
            if (f == nullptr) continue;  // keys the record does not define are skipped
            if (auto st = f->read(member, r); !st) return fail(std::move(st.error()));
        }
        return r;
    }
    if (v.is_array()) {
        const auto& elements = v.get_ref<const json::array_t&>();
        if (elements.size() > fields.size()) return invalid_length(elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            if (auto st = fields[i].read(elements[i], r); !st) return fail(std::move(st.error()));
        return r;
    }
    return invalid_type(v, name);
}

template <class R, class Read>
Result<std::vector<R>> read_list(const json& v, Read read_one) {
    if (!v.is_array()) return invalid_type(v, kSequence);
    std::vector<R> list;
    list.reserve(v.size());
    for (const auto& e : v) {
        auto r = read_one(e);
        if (!r) return fail(std::move(r.error()));
        list.push_back(std::move(*r));
    }
    return list;
}

// The same steps over text: members in text order, a repeated record key
// fails, and every error says where reading stopped.
template <class R>
Result<R> read_record_text(std::string_view text, std::span<const FieldSpec<R>> fields, std::string_view name) {
    auto parsed = parse_record_text(text);
    if (!parsed) return fail(std::move(parsed.error()));
    auto at = [&](Status st, size_t offset) {
        return fail(CoreError::json(st.error().text + text_position(text, offset)));
    };
    R r{};
    switch (parsed->shape) {
        case RecordText::Shape::Object: {
            std::vector<bool> seen(fields.size(), false);
            for (const auto& m : parsed->members) {
                const FieldSpec<R>* f = find_field(fields, m.key);
                if (f == nullptr) continue;
                size_t index = static_cast<size_t>(f - fields.data());
                if (seen[index])
                    return fail(CoreError::json("duplicate field `" + m.key + "`" + text_position(text, m.key_end)));
                seen[index] = true;
                if (auto st = f->read(m.value, r); !st) return at(std::move(st), m.value_end);
            }
            return r;
        }
        case RecordText::Shape::Array: {
            if (parsed->members.size() > fields.size())
                return at(invalid_length(parsed->members.size()), parsed->end);
            for (size_t i = 0; i < parsed->members.size(); ++i) {
                const auto& m = parsed->members[i];
                if (auto st = fields[i].read(m.value, r); !st) return at(std::move(st), m.value_end);
            }
            return r;
        }
        case RecordText::Shape::Other: break;
    }
    return at(invalid_type(parsed->value, name), parsed->end);
}

}  // namespace

Result<Order> deserialize_order(const json& v) { return read_record<Order>(v, kOrderFields, "struct Order"); }

Result<OrderLeg> deserialize_order_leg(const json& v) {
    return read_record<OrderLeg>(v, kOrderLegFields, "struct OrderLeg");
}

Result<Position> deserialize_position(const json& v) {
    return read_record<Position>(v, kPositionFields, "struct Position");
}

Result<Instrument> deserialize_instrument(const json& v) {
    return read_record<Instrument>(v, kInstrumentFields, "struct Instrument");
}

Result<std::optional<PositionKey>> deserialize_position_key(const json& v) {
    if (v.is_null()) return std::optional<PositionKey>();
    auto key = read_record<PositionKey>(v, kPositionKeyFields, "struct PositionKey");
    if (!key) return fail(std::move(key.error()));
    return std::optional<PositionKey>(std::move(*key));
}

Result<std::optional<AccountMetrics>> deserialize_account_metrics(const json& v) {
    if (v.is_null()) return std::optional<AccountMetrics>();
    auto m = read_record<AccountMetrics>(v, kMetricsFields, "struct AccountMetrics");
    if (!m) return fail(std::move(m.error()));
    return std::optional<AccountMetrics>(std::move(*m));
}

Result<std::vector<Order>> deserialize_orders(const json& v) { return read_list<Order>(v, deserialize_order); }

Result<std::vector<Position>> deserialize_positions(const json& v) {
    return read_list<Position>(v, deserialize_position);
}

Result<std::vector<Instrument>> deserialize_instruments(const json& v) {
    return read_list<Instrument>(v, deserialize_instrument);
}

Result<Instrument> deserialize_instrument_text(std::string_view text) {
    return read_record_text<Instrument>(text, kInstrumentFields, "struct Instrument");
}

std::optional<std::string> opt_string_from_any(const json& v) {
    std::string s;
    switch (v.type()) {
        case json::value_t::null: return std::nullopt;
        case json::value_t::string: return v.get<std::string>();
        case json::value_t::number_integer: append_decimal(s, v.get<int64_t>()); return s;
        case json::value_t::number_unsigned: append_decimal(s, v.get<uint64_t>()); return s;
        case json::value_t::number_float: append_number_text(s, v.get<double>()); return s;
        default: append_compact_json(s, v); return s;
    }
}

Result<std::optional<std::string>> opt_string_from_any_text(std::string_view text) {
    auto v = parse_json_text(text);
    if (!v) return fail(std::move(v.error()));
    return opt_string_from_any(*v);
}

std::optional<double> opt_float_from_any(const json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

}  // namespace qmx
