#include "ibkr/tws/messages.hpp"

namespace qmx::tws {

std::string Notice::display() const { return "TWS error " + integer_text(code) + ": " + text; }

namespace {

// Every text of a message is made UTF-8 and bounded here, where it enters.
std::string clean(std::string_view s) { return bounded_text(s); }

// Skips `count` groups of `width` fields; a count beyond the frame marks the
// cursor instead of overflowing.
void skip_groups(FieldCursor& c, int64_t count, size_t width) {
    if (count <= 0) return;
    if (static_cast<uint64_t>(count) > c.remaining()) {
        c.skip(c.remaining() + 1);
        return;
    }
    c.skip(static_cast<size_t>(count) * width);
}

template <class T>
std::optional<T> checked(FieldCursor& c, T value) {
    if (!c.ok()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Notice> decode_notice(FieldCursor& c, int server_version) {
    Notice n;
    c.skip();  // version
    n.id = c.int32();
    n.code = c.int32();
    std::string_view text = c.raw();
    n.text = server_version >= 153 ? bounded_escaped_text(text) : clean(text);
    // The trailing advancedOrderRejectJson (from 166) is not needed.
    return checked(c, std::move(n));
}

std::optional<OpenOrderReport> decode_open_order(FieldCursor& c, int server_version) {
    const int v = server_version;
    OpenOrderReport o;
    o.order_id = c.int32();
    // Contract.
    o.con_id = c.int32();
    o.symbol = clean(c.raw());
    o.sec_type = clean(c.raw());
    c.skip(5);  // lastTradeDate, strike, right, multiplier, exchange
    c.skip(3);  // currency, localSymbol, tradingClass
    // Main order fields.
    o.action = clean(c.raw());
    o.total_quantity = c.number();
    o.order_type = clean(c.raw());
    o.limit_price = c.optional_number();
    c.skip();  // auxPrice
    o.tif = clean(c.raw());
    c.skip();  // ocaGroup
    o.account = clean(c.raw());
    c.skip(3);  // openClose, origin, orderRef
    o.client_id = c.int32();
    o.perm_id = c.integer();
    c.skip(4);              // outsideRth, hidden, discretionaryAmt, goodAfterTime
    c.skip(4);              // sharesAllocation, faGroup, faMethod, faPercentage
    if (v < 177) c.skip();  // faProfile
    c.skip(3);              // modelCode, goodTillDate, rule80A
    c.skip(6);   // percentOffset, settlingFirm, shortSaleSlot, designatedLocation, exemptCode, auctionStrategy
    c.skip(6);   // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper, displaySize
    c.skip(10);  // blockOrder .. triggerMethod
    c.skip(2);   // volatility, volatilityType
    bool delta_neutral = !c.raw().empty();
    c.skip();  // deltaNeutralAuxPrice
    if (delta_neutral) c.skip(8);
    c.skip(6);  // continuousUpdate .. basisPointsType
    c.skip();   // comboLegsDescrip
    int64_t legs = c.integer();
    skip_groups(c, legs, 8);
    int64_t order_legs = c.integer();
    skip_groups(c, order_legs, 1);
    int64_t smart_params = c.integer();
    skip_groups(c, smart_params, 2);
    c.skip(2);  // scaleInitLevelSize, scaleSubsLevelSize
    auto increment = c.optional_number();
    if (increment && *increment > 0) c.skip(7);
    bool hedge = !c.raw().empty();
    if (hedge) c.skip();         // hedgeParam
    c.skip(4);                   // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
    if (c.boolean()) c.skip(3);  // deltaNeutralContract
    bool algo = !c.raw().empty();
    if (algo) {
        int64_t params = c.integer();
        skip_groups(c, params, 2);
    }
    c.skip(2);  // solicited, whatIf
    o.status = clean(c.raw());
    // Nothing after the order state's status is read; the frame bounds the rest.
    if (legs < 0 || order_legs < 0 || smart_params < 0) return std::nullopt;
    return checked(c, std::move(o));
}

std::optional<OrderStatusReport> decode_order_status(FieldCursor& c) {
    OrderStatusReport s;
    s.order_id = c.int32();
    s.status = clean(c.raw());
    s.filled = c.number();
    s.remaining = c.number();
    s.avg_fill_price = c.number();
    s.perm_id = c.integer();
    c.skip(2);  // parentId, lastFillPrice
    s.client_id = c.int32();
    return checked(c, std::move(s));
}

std::optional<PositionRow> decode_position(FieldCursor& c) {
    PositionRow p;
    c.skip();  // version
    p.account = clean(c.raw());
    p.con_id = c.int32();
    p.symbol = clean(c.raw());
    c.skip(9);  // secType .. tradingClass
    std::string_view qty = c.raw();
    p.position = parse_decimal_text(qty);
    p.avg_cost = c.number();
    return checked(c, std::move(p));
}

std::optional<SummaryRow> decode_summary_row(FieldCursor& c) {
    SummaryRow r;
    c.skip();  // version
    r.req_id = c.int32();
    r.account = clean(c.raw());
    r.tag = clean(c.raw());
    r.value = clean(c.raw());
    r.currency = clean(c.raw());
    return checked(c, std::move(r));
}

std::optional<std::pair<int, std::vector<ContractDescription>>> decode_symbol_samples(FieldCursor& c,
                                                                                      int server_version) {
    int req_id = c.int32();
    int64_t count = c.integer();
    if (!c.ok() || count < 0 || static_cast<size_t>(count) > c.remaining()) return std::nullopt;
    std::vector<ContractDescription> out;
    out.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        ContractDescription d;
        d.con_id = c.int32();
        d.symbol = clean(c.raw());
        d.sec_type = clean(c.raw());
        d.primary_exchange = clean(c.raw());
        d.currency = clean(c.raw());
        int64_t derivs = c.integer();
        if (derivs < 0 || static_cast<size_t>(derivs) > c.remaining()) return std::nullopt;
        for (int64_t k = 0; k < derivs; ++k) d.derivative_types.push_back(clean(c.raw()));
        if (server_version >= 176) {
            d.description = clean(c.raw());
            c.skip();  // issuerId
        }
        if (!c.ok()) return std::nullopt;
        out.push_back(std::move(d));
    }
    return std::pair{req_id, std::move(out)};
}

namespace {

std::vector<std::string> split_segments(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) out.push_back(clean(s.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::pair<int, ContractDetails>> decode_contract_data(FieldCursor& c, int server_version) {
    const int v = server_version;
    if (v < 164) c.skip();  // version
    int req_id = c.int32();
    ContractDetails d;
    d.symbol = clean(c.raw());
    d.sec_type = clean(c.raw());
    c.skip(3);  // lastTradeDateOrContractMonth, strike, right
    d.exchange = clean(c.raw());
    d.currency = clean(c.raw());
    c.skip(3);  // localSymbol, marketName, tradingClass
    d.con_id = c.int32();
    d.min_tick = c.number();
    if (v < 164) c.skip();  // mdSizeMultiplier
    d.multiplier = clean(c.raw());
    c.skip(4);  // orderTypes, validExchanges, priceMagnifier, underConId
    std::string_view long_name = c.raw();
    d.long_name = v >= 153 ? bounded_escaped_text(long_name) : clean(long_name);
    d.description = d.long_name;
    c.skip(6);  // primaryExchange, contractMonth, industry, category, subcategory, timeZoneId
    d.trading_hours = split_segments(c.raw(), ';');
    // liquidHours and the rest are not needed; the frame bounds them.
    return checked(c, std::pair{req_id, std::move(d)});
}

std::optional<std::pair<int, PnlUpdate>> decode_pnl(FieldCursor& c) {
    int req_id = c.int32();
    PnlUpdate p;
    p.daily = c.optional_number();
    // Older servers stop after the daily figure.
    if (c.remaining() > 0) p.unrealized = c.optional_number();
    if (c.remaining() > 0) p.realized = c.optional_number();
    return checked(c, std::pair{req_id, p});
}

std::vector<std::string> decode_managed_accounts(FieldCursor& c) {
    c.skip();  // version
    std::string_view list = c.raw();
    return split_segments(list, ',');
}

}  // namespace qmx::tws
