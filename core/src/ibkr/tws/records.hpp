// What TWS sends, decoded: only the fields the adapter reads, plus the few
// that identify a record in tests and logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "model/order_ticket.hpp"

namespace qmx::tws {

// An error or information message (TWS message 4). id is -1 for connection
// notices, else the request id or the order id it refers to.
struct Notice {
    int id = -1;
    int code = 0;
    std::string text;

    // "TWS error 201: Order rejected - reason: ..."
    std::string display() const;
};

struct OpenOrderReport {
    int order_id = 0;
    int con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string action;  // BUY, SELL, SSHORT, SLONG
    double total_quantity = 0;
    std::string order_type;  // MKT, LMT, ...
    std::optional<double> limit_price;
    std::string tif;
    std::string account;
    int client_id = 0;
    int64_t perm_id = 0;
    std::string status;  // the order state's status
};

struct OrderStatusReport {
    int order_id = 0;
    std::string status;
    double filled = 0;
    double remaining = 0;
    double avg_fill_price = 0;
    int64_t perm_id = 0;
    int client_id = 0;
};

// Which order a report is about. Order ids are only unique per client, and
// every order placed by hand in TWS arrives with id 0, told apart only by
// its permanent id.
using OrderKey = std::tuple<int, int, int64_t>;  // order id, client id, perm id for id 0
inline OrderKey order_key(int order_id, int client_id, int64_t perm_id) {
    return {order_id, client_id, order_id == 0 ? perm_id : 0};
}
inline OrderKey order_key(const OpenOrderReport& r) { return order_key(r.order_id, r.client_id, r.perm_id); }
inline OrderKey order_key(const OrderStatusReport& s) { return order_key(s.order_id, s.client_id, s.perm_id); }

struct PositionRow {
    std::string account;
    int con_id = 0;
    std::string symbol;
    std::optional<double> position;  // none when TWS sent no number
    double avg_cost = 0;
};

struct SummaryRow {
    int req_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
};

struct ContractDescription {
    int con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string primary_exchange;
    std::string currency;
    std::vector<std::string> derivative_types;
    std::string description;  // only from server version 176
};

struct ContractDetails {
    int con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string currency;
    std::string exchange;
    std::string multiplier;
    std::string long_name;
    // TWS sends no separate description at the versions we speak; the long
    // name stands in for it.
    std::string description;
    double min_tick = 0;
    std::vector<std::string> trading_hours;  // segments, in TWS's order
};

struct PnlUpdate {
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};

// The order types and times in force this client sends.
enum class OrderKind { Market, Limit };
enum class OrderTif { Day, Gtc, Ioc };

// A SMART-routed US stock order, the only kind this client places.
struct StockOrder {
    std::string symbol;
    Side action = Side::Buy;
    double quantity = 0;
    OrderKind order_type = OrderKind::Market;
    std::optional<double> limit_price;
    OrderTif tif = OrderTif::Day;
    std::string account;
};

// TWS ended an order this client placed with an error (201 rejected, 103
// duplicate id, ...): no status report may ever follow, so the order as we
// sent it is all there is to show.
struct OrderRefusal {
    int order_id = 0;
    int client_id = 0;
    StockOrder order;
    Notice notice;
};

struct ExecutionReport {
    int order_id = 0;
};

struct CommissionReport {};

// One item of the order-update stream.
using OrderUpdate =
    std::variant<OpenOrderReport, OrderStatusReport, ExecutionReport, CommissionReport, Notice, OrderRefusal>;

}  // namespace qmx::tws
