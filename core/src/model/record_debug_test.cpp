/*
 * Runs four records through the JSON readers and then through debug_value, and compares the whole
 * log text with a literal. The Order and Position inputs also carry an OrderLeg and a PositionKey,
 * so the nested records' tables are checked on the way. A change to a row's key, member name or
 * place in the field tables breaks either the reading or the comparison, and the expected literal
 * has to change with it.
 */
#include "model/record_debug.hpp"

#include <gtest/gtest.h>

#include "model/record_readers.hpp"

namespace qmx {
namespace {

// debug_value appends to its argument, so each call starts from a new string. The overload is
// chosen by the static type of v, so callers must unwrap any Result or optional first.
template <class T>
std::string debug_text_of(const T& v) {
    std::string out;
    debug_value(out, v);
    return out;
}

// Every field of every record with a value of its own, so a field left out,
// renamed or moved shows in the text.
TEST(RecordDebug, EveryFieldByItsMemberNameInOrder) {
    // The running number in each value is the field's place in the whole input. 14 is missing
    // because it falls on the legs list itself, whose leg starts at 15.
    auto order = deserialize_order(nlohmann::json::parse(
        R"({"account":"t1","orderId":"t2","orderCode":"t3","version":4,"clientOrderId":"t5","actionCode":"t6","legCount":7,"type":"t8","instrument":"t9","status":"t10","finalStatus":true,"side":"t12","tif":"t13","legs":[{"instrument":"t15","positionEffect":"t16","price":17.5,"legRatio":18.5,"quantity":19.5,"filledQuantity":20.5,"remainingQuantity":21.5,"averagePrice":22.5}],"issueTime":"t23","transactionTime":"t24","orderChainId":"t25","quantity":26.5,"limitPrice":27.5,"averagePrice":28.5,"filledQuantity":29.5,"remainingQuantity":30.5,"rejectReason":"t31","timeInForce":"t32","instruments":{"v":33},"createdTime":34,"modifiedTime":35,"lastFillTime":36})"));
    // 39 falls on positionKey itself, so its two members hold 40 and 41.
    auto position = deserialize_position(nlohmann::json::parse(
        R"({"uid":"t37","accountId":"t38","positionKey":{"instrumentId":"t40","positionCode":"t41"},"quantity":42.5,"cost":43.5,"costBasis":44.5,"openCost":45.5,"marginRate":46.5,"time":47,"modifiedTime":48,"userLogin":"t49","takeProfit":{"v":50},"stopLoss":{"v":51},"symbol":"t52"})"));
    auto instrument = deserialize_instrument(nlohmann::json::parse(
        R"({"id":"t53","symbol":"t54","description":"t55","type":"t56","subtype":"t57","currency":"t58","currencyPrecision":59,"precision":60,"pipsSize":61.5,"quantityIncrement":62.5,"quantityPrecision":63,"priceIncrement":64.5,"lotSize":65.5,"multiplier":66.5,"open":true,"tradingHours":"t68","additionalFields":{"k":"v69"}})"));
    auto metrics = deserialize_account_metrics(nlohmann::json::parse(
        R"({"availableFunds":70.5,"openPl":71.5,"equity":72.5,"initialMargin":73.5,"maintenanceMargin":74.5,"netLiquidation":75.5,"cashWithoutLoan":76.5,"stockBuyingPower":77.5,"settledFunds":78.5,"dayClosedPl":79.5,"dayNetPl":80.5,"dayOpenPl":81.5})"));
    // This must pass before anything is dereferenced. The metrics have two layers, since a JSON
    // null would give a successful Result holding an empty optional, hence the extra *metrics.
    ASSERT_TRUE(order && position && instrument && metrics && *metrics);
    // Names here are the C++ members, not the JSON keys: the input key "type" shows as order_type.
    EXPECT_EQ(
        debug_text_of(*order),
        R"(Order { account: Some("t1"), order_id: Some("t2"), order_code: Some("t3"), version: Some(4), client_order_id: Some("t5"), action_code: Some("t6"), leg_count: Some(7), order_type: Some("t8"), instrument: Some("t9"), status: Some("t10"), final_status: Some(true), side: Some("t12"), tif: Some("t13"), legs: Some([OrderLeg { instrument: Some("t15"), position_effect: Some("t16"), price: Some(17.5), leg_ratio: Some(18.5), quantity: Some(19.5), filled_quantity: Some(20.5), remaining_quantity: Some(21.5), average_price: Some(22.5) }]), issue_time: Some("t23"), transaction_time: Some("t24"), order_chain_id: Some("t25"), quantity: Some(26.5), limit_price: Some(27.5), average_price: Some(28.5), filled_quantity: Some(29.5), remaining_quantity: Some(30.5), reject_reason: Some("t31"), time_in_force: Some("t32"), instruments: Some({"v":33}), created_time: Some(34), modified_time: Some(35), last_fill_time: Some(36) })");
    // takeProfit and stopLoss hold raw JSON and print as compact text, {"v":50}, with no space
    // after the colon.
    EXPECT_EQ(
        debug_text_of(*position),
        R"(Position { uid: Some("t37"), account_id: Some("t38"), position_key: Some(PositionKey { instrument_id: Some("t40"), position_code: Some("t41") }), quantity: Some(42.5), cost: Some(43.5), cost_basis: Some(44.5), open_cost: Some(45.5), margin_rate: Some(46.5), time: Some(47), modified_time: Some(48), user_login: Some("t49"), take_profit: Some({"v":50}), stop_loss: Some({"v":51}), symbol: Some("t52") })");
    // additional_fields is a map of text and has a form of its own, with a space after the colon,
    // unlike the raw JSON fields of the position.
    EXPECT_EQ(
        debug_text_of(*instrument),
        R"(Instrument { id: Some("t53"), symbol: Some("t54"), description: Some("t55"), instrument_type: Some("t56"), subtype: Some("t57"), currency: Some("t58"), currency_precision: Some(59), precision: Some(60), pips_size: Some(61.5), quantity_increment: Some(62.5), quantity_precision: Some(63), price_increment: Some(64.5), lot_size: Some(65.5), multiplier: Some(66.5), open: Some(true), trading_hours: Some("t68"), additional_fields: Some({"k": "v69"}) })");
    // The first star opens the Result and the second the optional, so the record's own overload is
    // called.
    EXPECT_EQ(
        debug_text_of(**metrics),
        R"(AccountMetrics { available_funds: Some(70.5), open_pl: Some(71.5), equity: Some(72.5), initial_margin: Some(73.5), maintenance_margin: Some(74.5), net_liquidation: Some(75.5), cash_without_loan: Some(76.5), stock_buying_power: Some(77.5), settled_funds: Some(78.5), day_closed_pl: Some(79.5), day_net_pl: Some(80.5), day_open_pl: Some(81.5) })");
}

}  // namespace
}  // namespace qmx
