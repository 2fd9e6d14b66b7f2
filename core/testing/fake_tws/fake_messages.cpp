/*
 * Builds the messages a fake TWS sends, as flat lists of text fields, and converts between such
 * lists and bytes. Each builder returns its fields unframed, with the message type first; frame()
 * then turns a list into wire bytes, and split_payload() reverses it once the length prefix is
 * gone. Fields carry no names, so a reader knows them by position alone, and one added, lost or
 * moved shifts everything behind it. Where a builder takes v, that protocol version decides which
 * fields are present.
 */
#include "testing/fake_tws/fake_messages.hpp"

namespace qmx::fake_tws {

// Each field ends in a zero byte, the last one included, and a four-byte big-endian length goes in
// front that does not count itself. {"5", "12"} gives a payload of 2 + 3 = 5 bytes, so the prefix
// is 00 00 00 05.
std::string frame(const Fields& fields) {
    std::string payload;
    for (const auto& f : fields) {
        payload += f;
        payload.push_back('\0');
    }
    auto n = static_cast<uint32_t>(payload.size());
    std::string out;
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    return out + payload;
}

// Expects the payload without its length prefix. An empty payload is valid and gives no fields,
// and two zero bytes in a row give an empty field. If the last field has no terminator the result
// is false, and out keeps the fields found before it.
bool split_payload(std::string_view payload, Fields& out) {
    out.clear();
    size_t start = 0;
    while (start < payload.size()) {
        size_t end = payload.find('\0', start);
        if (end == std::string_view::npos) return false;
        out.emplace_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

namespace {

std::string num(int v) { return std::to_string(v); }

}  // namespace

Fields open_order_message(const FakeOrder& o, int v) {
    // Stands in the places of numbers that are not set, where an empty string or "0" would be a
    // different field value.
    const std::string U = MAX_DOUBLE_JAVA;
    Fields f{"5", num(o.order_id)};
    // Contract.
    f.insert(f.end(), {num(o.con_id), o.symbol, "STK", "", "0", "", "", "SMART", "USD", o.symbol, "NMS"});
    // Main order fields.
    f.insert(f.end(), {o.action, o.quantity, o.order_type, o.limit_price, "0", o.tif, "", o.account, "", "0", "",
                       num(o.client_id), num(o.perm_id), "0", "0", "0", ""});
    f.insert(f.end(), {"", "", "", ""});  // sharesAllocation, faGroup, faMethod, faPercentage
    // This gate runs the other way from those at the end: the field is there up to version 176 and
    // gone from 177.
    if (v < 177) f.push_back("");         // faProfile
    f.insert(f.end(), {"", "", ""});      // modelCode, goodTillDate, rule80A
    f.insert(f.end(), {"", "", "0", "", "-1", "0"});
    f.insert(f.end(), {U, U, U, U, U, "0"});
    f.insert(f.end(), {"0", "0", "0", UNSET_INTEGER, "3", "0", "0", U, "0", "0"});
    f.insert(f.end(), {U, "0", "", U});  // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
    f.insert(f.end(), {"0", "0", U, U, U, UNSET_INTEGER, "", "0", "0", "0"});
    f.insert(f.end(), {UNSET_INTEGER, UNSET_INTEGER, U, "", "0", "", "", "0", "0", "", "0", "0"});
    f.push_back(o.status);
    // Order state after the status, then the trailing order attributes.
    f.insert(f.end(), {U, U, U, U, U, U, U, U, U});
    f.insert(f.end(), {U, U, U, "", ""});
    f.insert(f.end(), {"0", "0", "0"});
    f.insert(f.end(), {"None", U, U, U, U, U, U, "0"});
    f.insert(f.end(), {"", "", "", U, "0", "0"});  // softDollarTier, cashQty, dontUseAutoPrice, isOmsContainer
    // The gates add up and stand in wire order. Version 160 gets the first four fields and nothing
    // further; version 170 gets all ten. A new gate belongs where its field sits in the message.
    if (v >= 148) f.push_back("0");                // discretionaryUpToLimitPrice
    if (v >= 151) f.push_back("");                 // usePriceMgmtAlgo
    if (v >= 158) f.push_back(UNSET_INTEGER);      // duration
    if (v >= 160) f.push_back(UNSET_INTEGER);      // postToAts
    if (v >= 162) f.push_back("0");                // autoCancelParent
    if (v >= 170) f.insert(f.end(), {UNSET_INTEGER, UNSET_INTEGER, U, U, U});
    return f;
}

// The average fill price is sent in two positions, so a test cannot make them differ.
Fields order_status_message(const FakeStatus& s) {
    return {"3", num(s.order_id),  s.status,         s.filled, s.remaining, s.avg_fill_price, num(s.perm_id),
            "0", s.avg_fill_price, num(s.client_id), "",       "0"};
}

Fields error_message(int id, int code, std::string_view text, int v) {
    Fields f{"4", "2", num(id), num(code), std::string(text)};
    if (v >= 166) f.push_back("");
    return f;
}

Fields position_message(const FakePosition& p) {
    return {"61", "3", p.account, num(p.con_id), p.symbol, "STK", "",         "0",
            "",   "",  "NASDAQ",  "USD",         p.symbol, "NMS", p.position, p.avg_cost};
}

Fields summary_message(int req_id, const FakeSummaryRow& r) {
    return {"63", "1", num(req_id), r.account, r.tag, r.value, r.currency};
}

Fields symbol_samples_message(int req_id, const std::vector<FakeDescription>& items, int v) {
    // The item count must match what follows, since nothing else marks the end of the list. No
    // items gives just the type, the request id and "0".
    Fields f{"79", num(req_id), num(static_cast<int>(items.size()))};
    for (const auto& d : items) {
        f.insert(f.end(), {num(d.con_id), d.symbol, d.sec_type, d.primary_exchange, d.currency,
                           num(static_cast<int>(d.derivative_types.size()))});
        // These follow their own count, sent just before: two types go out as "2" and then both
        // names. The fields of version 176 belong to each item and so stay inside the loop.
        f.insert(f.end(), d.derivative_types.begin(), d.derivative_types.end());
        if (v >= 176) f.insert(f.end(), {d.description, ""});
    }
    return f;
}

Fields contract_data_message(int req_id, const FakeDetails& d, int v) {
    Fields f{"10"};
    // Below version 164 the message carries a version of its own, "8", ahead of the request id.
    if (v < 164) f.push_back("8");
    f.insert(f.end(), {num(req_id), d.symbol, d.sec_type, "", "0", "", d.exchange, d.currency, d.symbol, "NMS", "NMS",
                       num(d.con_id), d.min_tick});
    if (v < 164) f.push_back("1");  // mdSizeMultiplier
    f.insert(f.end(), {d.multiplier, "ACTIVETIM,AD,ADJUST", "SMART,NASDAQ", "1", "0", d.long_name, "NASDAQ", "",
                       "Technology", "Computers", "Computers", "US/Eastern", d.trading_hours,
                       "20240102:0930-20240102:1600", "", "", "0"});  // secIdListCount 0
    f.insert(f.end(), {"1", "", "", "26", ""});                       // aggGroup .. realExpirationDate
    if (v >= 152) f.push_back("COMMON");                              // stockType
    // The three size fields replace the single one, which exists in version 163 alone. Version 162
    // gets neither, and 164 gets three without the single one before them.
    if (v >= 164) {
        f.insert(f.end(), {"0.0001", "0.0001", "100"});
    } else if (v == 163) {
        f.push_back("0.0001");  // sizeMinTick
    }
    return f;
}

Fields pnl_message(int req_id, const FakePnl& p) { return {"94", num(req_id), p.daily, p.unrealized, p.realized}; }

// The order id comes from the argument, not from o.order_id. Shares and price each appear twice,
// so the running totals equal this one fill. An action other than exactly "BUY" is reported as
// "SLD".
Fields execution_message(int order_id, const FakeOrder& o, std::string_view shares, std::string_view price) {
    return {"11",
            "-1",
            num(order_id),
            num(o.con_id),
            o.symbol,
            "STK",
            "",
            "0",
            "",
            "",
            "SMART",
            "USD",
            o.symbol,
            "NMS",
            "0001f4e8.65a1b2c3.01.01",
            "20240102  09:30:01",
            o.account,
            "ISLAND",
            o.action == "BUY" ? "BOT" : "SLD",
            std::string(shares),
            std::string(price),
            num(o.perm_id),
            num(o.client_id),
            "0",
            std::string(shares),
            std::string(price),
            "",
            "",
            "",
            "",
            "1"};
}

// Carries the same execution id as execution_message, which is what ties the two together; change
// both literals or neither.
Fields commission_message() {
    return {"59", "1", "0001f4e8.65a1b2c3.01.01", "1", "USD", MAX_DOUBLE_JAVA, MAX_DOUBLE_JAVA, "0"};
}

}  // namespace qmx::fake_tws
