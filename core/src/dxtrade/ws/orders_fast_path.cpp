#include "dxtrade/ws/orders_fast_path.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/plain_json_cursor.hpp"
#include "json/json_writer.hpp"

namespace qmx {
namespace {

using plain_json::Cursor;
using Json = nlohmann::json;

// Values nested deeper than this inside an order are left to the general way.
constexpr int kPlainDepth = 16;

// A number as the general reader holds it: a non-negative integer is
// unsigned, a negative one signed, anything with a fraction or an exponent
// (and "-0") a float. Integers past 64 bits become floats there: given up.
struct Numeric {
    enum class Kind { Unsigned, Signed, Float } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;

    double as_double() const {
        switch (kind) {
            case Kind::Unsigned: return static_cast<double>(u);
            case Kind::Signed: return static_cast<double>(i);
            case Kind::Float: break;
        }
        return d;
    }
};

template <class T>
bool parse_whole(std::string_view text, T& v) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

std::optional<Numeric> read_numeric(Cursor& in) {
    auto n = in.number();
    if (!n) return std::nullopt;
    Numeric out{Numeric::Kind::Float};
    if (n->text == "-0") {
        out.d = -0.0;
    } else if (!n->is_integer) {
        if (!parse_whole(n->text, out.d)) return std::nullopt;  // out of range included
    } else if (n->text.front() == '-') {
        out.kind = Numeric::Kind::Signed;
        if (!parse_whole(n->text, out.i)) return std::nullopt;
    } else {
        out.kind = Numeric::Kind::Unsigned;
        if (!parse_whole(n->text, out.u)) return std::nullopt;
    }
    return out;
}

// Any plain value as the general reader's tree holds it; a repeated key
// keeps its last value there too.
std::optional<Json> plain_value(Cursor& in, int depth) {
    if (depth > kPlainDepth) return std::nullopt;
    switch (in.peek()) {
        case '{': {
            in.take('{');
            Json object = Json::object();
            if (in.take('}')) return object;
            do {
                auto key = in.plain_string();
                if (!key || !in.take(':')) return std::nullopt;
                auto member = plain_value(in, depth + 1);
                if (!member) return std::nullopt;
                object[std::string(*key)] = std::move(*member);
            } while (in.take(','));
            if (!in.take('}')) return std::nullopt;
            return object;
        }
        case '[': {
            in.take('[');
            Json array = Json::array();
            if (in.take(']')) return array;
            do {
                auto element = plain_value(in, depth + 1);
                if (!element) return std::nullopt;
                array.push_back(std::move(*element));
            } while (in.take(','));
            if (!in.take(']')) return std::nullopt;
            return array;
        }
        case '"': {
            auto s = in.plain_string();
            if (!s) return std::nullopt;
            return Json(std::string(*s));
        }
        case 't':
        case 'f': {
            auto b = in.bool_literal();
            if (!b) return std::nullopt;
            return Json(*b);
        }
        case 'n':
            if (!in.null_literal()) return std::nullopt;
            return Json(nullptr);
        default: break;
    }
    auto n = read_numeric(in);
    if (!n) return std::nullopt;
    switch (n->kind) {
        case Numeric::Kind::Unsigned: return Json(n->u);
        case Numeric::Kind::Signed: return Json(n->i);
        case Numeric::Kind::Float: break;
    }
    return Json(n->d);
}

// ---- field readers, one per kind of the general reader's fields; false gives up ----

bool strict_text(Cursor& in, std::optional<std::string>& out) {
    if (in.null_literal()) return true;
    auto s = in.plain_string();
    if (!s) return false;
    out.emplace(*s);
    return true;
}

// A string as is, a number as its text, a boolean as its literal.
bool lenient_text(Cursor& in, std::optional<std::string>& out) {
    if (in.null_literal()) return true;
    char c = in.peek();
    if (c == '"') return strict_text(in, out);
    if (c == 't' || c == 'f') {
        auto b = in.bool_literal();
        if (!b) return false;
        out.emplace(*b ? "true" : "false");
        return true;
    }
    auto n = read_numeric(in);
    if (!n) return false;
    std::string text;
    char buf[24];
    switch (n->kind) {
        case Numeric::Kind::Unsigned: text.assign(buf, std::to_chars(buf, buf + sizeof buf, n->u).ptr); break;
        case Numeric::Kind::Signed: text.assign(buf, std::to_chars(buf, buf + sizeof buf, n->i).ptr); break;
        case Numeric::Kind::Float: append_number_text(text, n->d); break;
    }
    out = std::move(text);
    return true;
}

// Any number; a string, a boolean or null leaves the field absent.
bool lenient_float(Cursor& in, std::optional<double>& out) {
    if (in.null_literal()) return true;
    char c = in.peek();
    if (c == '"') return in.plain_string().has_value();
    if (c == 't' || c == 'f') return in.bool_literal().has_value();
    auto n = read_numeric(in);
    if (!n) return false;
    out = n->as_double();
    return true;
}

bool int64_field(Cursor& in, std::optional<int64_t>& out) {
    if (in.null_literal()) return true;
    auto n = read_numeric(in);
    if (!n) return false;
    if (n->kind == Numeric::Kind::Signed) {
        out = n->i;
        return true;
    }
    if (n->kind != Numeric::Kind::Unsigned || n->u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    out = static_cast<int64_t>(n->u);
    return true;
}

bool bool_field(Cursor& in, std::optional<bool>& out) {
    if (in.null_literal()) return true;
    auto b = in.bool_literal();
    if (!b) return false;
    out = *b;
    return true;
}

bool json_field(Cursor& in, std::optional<Json>& out) {
    if (in.null_literal()) return true;
    auto v = plain_value(in, 0);
    if (!v) return false;
    out = std::move(*v);
    return true;
}

// Members of an order's objects: keys the reader does not use are skipped.
template <size_t N, class ReadField>
bool read_members(Cursor& in, const std::string_view (&keys)[N], ReadField&& read_field) {
    return plain_json::read_members(in, keys, read_field, [&] { return plain_value(in, 0).has_value(); });
}

constexpr std::string_view kLegKeys[] = {"instrument",     "positionEffect",    "price",        "legRatio",
                                         "filledQuantity", "remainingQuantity", "averagePrice", "quantity"};

bool read_leg(Cursor& in, OrderLeg& leg) {
    return read_members(in, kLegKeys, [&](size_t key) {
        switch (key) {
            case 0: return strict_text(in, leg.instrument);
            case 1: return strict_text(in, leg.position_effect);
            case 2: return lenient_float(in, leg.price);
            case 3: return lenient_float(in, leg.leg_ratio);
            case 4: return lenient_float(in, leg.filled_quantity);
            case 5: return lenient_float(in, leg.remaining_quantity);
            case 6: return lenient_float(in, leg.average_price);
            default: return lenient_float(in, leg.quantity);
        }
    });
}

bool leg_list(Cursor& in, std::optional<std::vector<OrderLeg>>& out) {
    if (in.null_literal()) return true;
    if (!in.take('[')) return false;
    std::vector<OrderLeg> legs;
    if (!in.take(']')) {
        do {
            if (!read_leg(in, legs.emplace_back())) return false;
        } while (in.take(','));
        if (!in.take(']')) return false;
    }
    out = std::move(legs);
    return true;
}

// The most frequent keys first: they are looked up by a scan.
constexpr std::string_view kOrderKeys[] = {
    "orderId",      "orderCode",    "version",        "clientOrderId",     "actionCode", "legCount",
    "type",         "status",       "finalStatus",    "legs",              "orderChainId", "quantity",
    "limitPrice",   "filledQuantity", "remainingQuantity", "timeInForce", "instruments", "createdTime",
    "modifiedTime", "account",      "instrument",     "side",              "tif",        "issueTime",
    "transactionTime", "averagePrice", "rejectReason", "lastFillTime",
};

bool read_order(Cursor& in, Order& o) {
    return read_members(in, kOrderKeys, [&](size_t key) {
        switch (key) {
            case 0: return lenient_text(in, o.order_id);
            case 1: return strict_text(in, o.order_code);
            case 2: return int64_field(in, o.version);
            case 3: return strict_text(in, o.client_order_id);
            case 4: return strict_text(in, o.action_code);
            case 5: return int64_field(in, o.leg_count);
            case 6: return strict_text(in, o.order_type);
            case 7: return strict_text(in, o.status);
            case 8: return bool_field(in, o.final_status);
            case 9: return leg_list(in, o.legs);
            case 10: return lenient_text(in, o.order_chain_id);
            case 11: return lenient_float(in, o.quantity);
            case 12: return lenient_float(in, o.limit_price);
            case 13: return lenient_float(in, o.filled_quantity);
            case 14: return lenient_float(in, o.remaining_quantity);
            case 15: return strict_text(in, o.time_in_force);
            case 16: return json_field(in, o.instruments);
            case 17: return int64_field(in, o.created_time);
            case 18: return int64_field(in, o.modified_time);
            case 19: return strict_text(in, o.account);
            case 20: return strict_text(in, o.instrument);
            case 21: return strict_text(in, o.side);
            case 22: return strict_text(in, o.tif);
            case 23: return strict_text(in, o.issue_time);
            case 24: return strict_text(in, o.transaction_time);
            case 25: return lenient_float(in, o.average_price);
            case 26: return strict_text(in, o.reject_reason);
            default: return int64_field(in, o.last_fill_time);
        }
    });
}

bool read_orders_body(Cursor& in, std::vector<Order>& out) {
    if (!in.take('[')) return false;
    if (in.take(']')) return true;
    do {
        if (!read_order(in, out.emplace_back())) return false;
    } while (in.take(','));
    return in.take(']');
}

constexpr std::string_view kEnvelopeKeys[] = {"type", "accountId", "body"};

}  // namespace

std::optional<wsmsg::Orders> read_plain_orders_message(std::string_view text) {
    Cursor in(text);
    wsmsg::Orders out;
    bool has_type = false;
    bool has_body = false;
    bool ok = read_members(in, kEnvelopeKeys, [&](size_t key) {
        switch (key) {
            case 0: {
                auto type = in.plain_string();
                has_type = type && *type == "ORDERS";
                return has_type;
            }
            case 1: {
                if (in.null_literal()) return true;
                auto id = in.plain_string();
                if (!id) return false;
                out.account_id.assign(*id);
                return true;
            }
            default: has_body = true; return read_orders_body(in, out.orders);
        }
    });
    if (!ok || !has_type || !has_body) return std::nullopt;
    in.skip_space();
    if (!in.at_end()) return std::nullopt;
    for (Order& o : out.orders) complete_stream_order(o, out.account_id);
    return out;
}

}  // namespace qmx
