// The fake TWS server's own view of the protocol: field lists, framing and
// full-length messages at a chosen server version, written independently of
// the client under test so that the two check each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::fake_tws {

using Fields = std::vector<std::string>;

// Both constants are text because a field is a string. This is the largest finite double, written
// with a bare exponent and no plus sign; the next line is the largest signed 32-bit integer.
inline const std::string MAX_DOUBLE_JAVA = "1.7976931348623157E308";
inline const std::string UNSET_INTEGER = "2147483647";

// FakeTws::send() writes the result unchanged and joins several in one buffer, so each must carry
// its own length prefix.
std::string frame(const Fields& fields);
// Splits one payload; false when a field is not NUL-terminated.
bool split_payload(std::string_view payload, Fields& out);

// Numbers are strings, so a test controls their exact spelling. For a placed order, handle() fills
// the fields from the request except con_id, which keeps its default.
struct FakeOrder {
    int order_id = 1;
    int con_id = 265598;
    std::string symbol = "AAPL";
    std::string action = "BUY";
    std::string quantity = "100";
    std::string order_type = "LMT";
    std::string limit_price = "150.25";  // "" for none
    std::string tif = "DAY";
    std::string account = "DU111";
    int client_id = 0;
    int perm_id = 1000;
    std::string status = "Submitted";
};

// Member order matters: handle() initialises this by position, so a member inserted in the middle
// would shift the values after it.
struct FakeStatus {
    int order_id = 1;
    std::string status = "Submitted";
    std::string filled = "0";
    std::string remaining = "100";
    std::string avg_fill_price = "0";
    int perm_id = 1000;
    int client_id = 0;
};

struct FakePosition {
    std::string account = "DU111";
    int con_id = 265598;
    std::string symbol = "AAPL";
    std::string position = "100";
    std::string avg_cost = "150.5";
};

// The request id is passed separately to summary_message(), so the same row can answer different
// requests.
struct FakeSummaryRow {
    std::string account = "DU111";
    std::string tag;
    std::string value;
    std::string currency = "USD";
};

struct FakeDescription {
    int con_id = 265598;
    std::string symbol = "AAPL";
    std::string sec_type = "STK";
    std::string primary_exchange = "NASDAQ";
    std::string currency = "USD";
    std::vector<std::string> derivative_types;
    std::string description;  // sent only from version 176
};

struct FakeDetails {
    int con_id = 265598;
    std::string symbol = "AAPL";
    std::string sec_type = "STK";
    std::string exchange = "SMART";
    std::string currency = "USD";
    std::string min_tick = "0.01";
    std::string multiplier = "";
    std::string long_name = "APPLE INC";
    std::string trading_hours = "20240102:0400-20240102:2000;20240103:CLOSED";
};

// One value can serve several subscriptions, because pnl_message() takes the request id
// separately.
struct FakePnl {
    std::string daily = "12.5";
    std::string unrealized = "100";
    std::string realized = "-3";
};

// Builders with a `version` parameter take the protocol version to write for; the others have a
// single layout.
Fields open_order_message(const FakeOrder& o, int version);
Fields order_status_message(const FakeStatus& s);
// An id of -1 marks a message tied to no request, as in the handshake's notices.
Fields error_message(int id, int code, std::string_view text, int version);
Fields position_message(const FakePosition& p);
Fields summary_message(int req_id, const FakeSummaryRow& r);
Fields symbol_samples_message(int req_id, const std::vector<FakeDescription>& items, int version);
Fields contract_data_message(int req_id, const FakeDetails& d, int version);
Fields pnl_message(int req_id, const FakePnl& p);
Fields execution_message(int order_id, const FakeOrder& o, std::string_view shares, std::string_view price);
Fields commission_message();

}  // namespace qmx::fake_tws
