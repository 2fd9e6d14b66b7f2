/*
 * Reads the text of an ORDERS stream message in one forward pass, from the cursor straight into
 * Order records, building JSON trees just for raw value fields and skipped keys. The envelope's
 * members are taken in whatever order they come; its body leads to the record reader, which picks
 * a field reader from each field's table rule and comes back to itself for nested record lists.
 * All of these share one cursor, and each must leave it right behind the value it read. A false or
 * an empty optional at any depth stops the whole read, and the caller gets nullopt, not a partial
 * result. The account id is applied to the orders after the whole text has been accepted.
 */
#include "dxtrade/ws/orders_fast_path.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/number_text.hpp"
#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/plain_json_cursor.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "json/json_writer.hpp"
#include "model/record_fields.hpp"

namespace qmx {
namespace {

using plain_json::Cursor;
using Json = nlohmann::json;

// Values nested deeper than this inside an order are left to the general way.
constexpr int PLAIN_DEPTH = 16;

// A number as the general reader holds it: a non-negative integer is
// unsigned, a negative one signed, anything with a fraction or an exponent
// (and "-0") a float. Integers past 64 bits become floats there: given up.
struct Numeric {
    // Tells which of u, i and d holds the value; the other two stay 0.
    enum class Kind { Unsigned, Signed, Float } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;

    // Integers beyond 2^53 may be rounded, since a double has no more exact digits for them.
    double as_double() const {
        switch (kind) {
            case Kind::Unsigned: return static_cast<double>(u);
            case Kind::Signed: return static_cast<double>(i);
            case Kind::Float: break;
        }
        return d;
    }
};

// Succeeds only when the number takes up the whole text: for "12x" from_chars stops at the x, so
// ptr falls short of the end and the result is false. A value outside T's range fails through ec.
template <class T>
bool parse_whole(std::string_view text, T& v) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

std::optional<Numeric> read_numeric(Cursor& in) {
    auto n = in.number();
    if (!n) return std::nullopt;
    Numeric out{Numeric::Kind::Float};
    // Tested before the integer branches: parsed into an int64_t, "-0" would become 0 and lose its
    // sign.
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
    // Bounds the recursion. Callers start at 0, so 17 nested arrays still pass when the innermost,
    // at depth 16, is empty; an element inside it would be at depth 17 and gives up.
    if (depth > PLAIN_DEPTH) return std::nullopt;
    switch (in.peek()) {
        case '{': {
            in.take('{');
            Json object = Json::object();
            // The empty object is settled here because the loop below demands a key on each round,
            // which also makes it give up on a comma right before the closing brace.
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
            // A null is a value here: the optional returned is engaged and holds a JSON null,
            // while nullopt means giving up.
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
    // A null counts as read and leaves out untouched; the other field readers treat it the same
    // way.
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
    // Room for the longest integers: 18446744073709551615 and -9223372036854775808 both take 20
    // characters. to_chars writes no terminator, so the end of the text comes from the pointer it
    // returns.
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
    // The ignored value must still be consumed, or the cursor would stand before it when the next
    // member is due. A string that plain_string refuses gives up here too.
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
    // Floats give up even when their value is whole, such as 5.0, and so does anything above
    // 9223372036854775807, which the cast below could not represent.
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
    // A null as the field's own value leaves it absent, whereas a null deeper inside an array or
    // object is kept as a JSON null.
    if (in.null_literal()) return true;
    auto v = plain_value(in, 0);
    if (!v) return false;
    out = std::move(*v);
    return true;
}

// Declared ahead because a record may hold lists of records: record_list calls read_record, which
// reaches record_list again through read_field.
template <class R>
bool read_record(Cursor& in, R& r);

template <class R>
bool record_list(Cursor& in, std::optional<std::vector<R>>& out) {
    if (in.null_literal()) return true;
    if (!in.take('[')) return false;
    // Filled apart and moved into out after the closing bracket, so a list that breaks off leaves
    // the field unchanged. An empty array gives a present, empty list, unlike null.
    std::vector<R> list;
    if (!in.take(']')) {
        do {
            if (!read_record(in, list.emplace_back())) return false;
        } while (in.take(','));
        if (!in.take(']')) return false;
    }
    out = std::move(list);
    return true;
}

// One field by the rule of its table row. The rules the general reader
// fails on with an error have no quick form here, and must not be asked for.
template <class F>
bool read_field(const F&, Cursor& in, typename F::Record& r) {
    // Refers into the record itself, so the chosen reader writes in place. The rule is a
    // compile-time constant and the other branches are discarded, so out's type has to suit just
    // the one reader.
    auto& out = F::of(r);
    if constexpr (F::rule == ReadRule::StrictText)
        return strict_text(in, out);
    else if constexpr (F::rule == ReadRule::LenientText)
        return lenient_text(in, out);
    else if constexpr (F::rule == ReadRule::LenientFloat)
        return lenient_float(in, out);
    else if constexpr (F::rule == ReadRule::Int64)
        return int64_field(in, out);
    else if constexpr (F::rule == ReadRule::Bool)
        return bool_field(in, out);
    else if constexpr (F::rule == ReadRule::Value)
        return json_field(in, out);
    else if constexpr (F::rule == ReadRule::RecordList)
        return record_list(in, out);
    else
        static_assert(F::rule == ReadRule::StrictText, "no quick reader for this rule");
}

// A record's object by its field table; keys it does not define are
// skipped, as the general reader skips them.
template <class R>
bool read_record(Cursor& in, R& r) {
    // visit_field turns the run-time key index into the field's own type, which read_field needs
    // to choose by rule. Values of unknown keys are still parsed in full to move the cursor past
    // them, so one that is malformed or too deep gives up the record.
    return plain_json::read_members(
        in, FIELD_KEYS<R>,
        [&](size_t i) { return visit_field<R>(i, [&](const auto& f) { return read_field(f, in, r); }); },
        [&] { return plain_value(in, 0).has_value(); });
}

// Takes an array and nothing else: a null body gives up, an empty array means no orders. Each
// order is read in place at the end of out, so after a failure the last one may be half filled and
// out must be discarded.
bool read_orders_body(Cursor& in, std::vector<Order>& out) {
    if (!in.take('[')) return false;
    if (in.take(']')) return true;
    do {
        if (!read_record(in, out.emplace_back())) return false;
    } while (in.take(','));
    return in.take(']');
}

}  // namespace

std::optional<wsmsg::Orders> read_plain_orders_message(std::string_view text) {
    Cursor in(text);
    wsmsg::Orders out;
    std::vector<Order> orders;
    bool has_type = false;
    bool has_body = false;
    auto other_key = [&] { return plain_value(in, 0).has_value(); };
    bool ok = plain_json::read_members(
        in, FIELD_KEYS<WsEnvelope>,
        [&](size_t i) {
            return visit_field<WsEnvelope>(i, [&](const auto& f) {
                if (is_member<&WsEnvelope::type>(f)) {
                    auto type = in.plain_string();
                    // Another type ends the read at once; when the type comes first, no order has
                    // been read by then.
                    has_type = type && *type == "ORDERS";
                    return has_type;
                }
                if (is_member<&WsEnvelope::account_id>(f)) {
                    if (in.null_literal()) return true;
                    auto id = in.plain_string();
                    if (!id) return false;
                    out.account_id.assign(*id);
                    return true;
                }
                // Whatever table field is neither of the two above lands here and is read as the
                // order list, so a field added to the WsEnvelope table needs a branch of its own
                // before this.
                has_body = true;
                return read_orders_body(in, orders);
            });
        },
        other_key);
    // The type and the body are required; a message without an account id still passes.
    if (!ok || !has_type || !has_body) return std::nullopt;
    in.skip_space();
    // Anything but white space behind the closing brace gives up the message.
    if (!in.at_end()) return std::nullopt;
    // Done last because accountId may follow the body, as in
    // {"body":[...],"type":"ORDERS","accountId":"A7"}; completing each order as it is read would
    // then use an id not yet known.
    for (Order& o : orders) complete_stream_order(o, out.account_id);
    out.orders = std::move(orders);
    return out;
}

}  // namespace qmx
