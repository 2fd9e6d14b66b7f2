#include "dxtrade/ws/quote_fast_path.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "dxtrade/ws/plain_json_cursor.hpp"
#include "dxtrade/ws/wire_fields.hpp"
#include "dxtrade/ws/ws_envelope.hpp"

namespace qmx {
namespace {

using plain_json::Cursor;
using plain_json::float_value;
using plain_json::integer_value;

// null leaves the field absent; a number is read as the field's type.
template <class T>
bool read_number_field(Cursor& in, std::optional<T>& into) {
    if (in.null_literal()) return true;
    auto n = in.number();
    if (!n) return false;
    std::optional<T> v;
    if constexpr (std::is_same_v<T, double>) {
        v = float_value(*n);
    } else {
        // The general reader refuses a float, "-0" included.
        if (!n->is_integer || n->text == "-0") return false;
        v = integer_value(n->text);
    }
    if (!v) return false;
    into = *v;
    return true;
}

// Members of a QUOTE's objects: any other key is left to the general reader.
template <size_t N, class Fn>
bool read_object(Cursor& in, const KeyIndex<N>& keys, Fn&& fn) {
    return plain_json::read_members(in, keys, fn, [] { return false; });
}

// A field of a QUOTE record, read into the quote's member: its text or its
// number, by the member's type. A symbol that is there sets has_symbol.
template <class F>
bool read_quote_field(const F&, Cursor& in, PriceQuote& q, bool& has_symbol) {
    auto& into = q.*QUOTE_MEMBER<F::member>;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(into)>, std::string>) {
        if (in.null_literal()) return true;
        auto s = in.plain_string();
        if (!s) return false;
        into.assign(*s);
        has_symbol = true;
        return true;
    } else {
        return read_number_field(in, into);
    }
}

// Read in place at the list's end; a quote without a symbol is dropped.
bool read_quote(Cursor& in, std::vector<PriceQuote>& out) {
    PriceQuote& q = out.emplace_back();
    bool has_symbol = false;
    bool ok = read_object(in, FIELD_KEYS<QuoteWire>, [&](size_t i) {
        return visit_field<QuoteWire>(i, [&](const auto& f) { return read_quote_field(f, in, q, has_symbol); });
    });
    if (!has_symbol) out.pop_back();
    return ok;
}

bool read_quote_body(Cursor& in, std::vector<PriceQuote>& out) {
    if (!in.take('[')) return false;
    if (in.take(']')) return true;
    do {
        if (!read_quote(in, out)) return false;
    } while (in.take(','));
    return in.take(']');
}

// The account id is not used by a QUOTE; it only has to be valid JSON.
bool skip_account_id(Cursor& in) {
    if (in.null_literal()) return true;
    if (in.plain_string()) return true;
    auto n = in.number();
    return n && n->is_integer;
}

}  // namespace

std::optional<wsmsg::Quote> read_plain_quote_message(std::string_view text) {
    Cursor in(text);
    wsmsg::Quote out;
    bool is_quote = false;
    bool has_body = false;
    bool ok = read_object(in, FIELD_KEYS<WsEnvelope>, [&](size_t i) {
        return visit_field<WsEnvelope>(i, [&](const auto& f) {
            if (is_member<&WsEnvelope::type>(f)) {
                auto type = in.plain_string();
                is_quote = type && *type == "QUOTE";
                return is_quote;
            }
            if (is_member<&WsEnvelope::account_id>(f)) return skip_account_id(in);
            has_body = true;
            return read_quote_body(in, out.quotes);
        });
    });
    if (!ok || !is_quote || !has_body) return std::nullopt;
    in.skip_space();
    if (!in.at_end()) return std::nullopt;
    return out;
}

}  // namespace qmx
