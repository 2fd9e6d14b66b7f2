// The DXtrade stream's own body shapes (those that are not trading records)
// and their readers. Each reader takes an untyped JSON value; list readers
// fail on the first element that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/account.hpp"
#include "base/core_error.hpp"
#include "model/price_quote.hpp"
#include "model/text_map.hpp"

namespace qmx {

struct QuoteWire {
    std::optional<std::string> symbol;  // a quote without it is dropped
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;  // becomes the quote's last price
    std::optional<int64_t> date;
};

struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<int64_t> volume;
    std::optional<int64_t> quantity;
    std::optional<int64_t> time;
    std::optional<int64_t> lastDirection;
};

struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<int64_t> openInterest;
    std::optional<int64_t> quantity;
};

struct DxTradeAccount {
    nlohmann::json id;  // any JSON value, null included
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;
};

struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
};

struct ShortLocateOrderWire {
    int64_t orderId = 0;
    std::string accountId;
    std::string accountCode;
    int64_t createdTime = 0;  // Unix milliseconds
    std::string state;
    std::string symbol;
    int64_t requestedQuantity = 0;
    int64_t offerQuantity = 0;
    int64_t filledQuantity = 0;
    double offerPrice = 0;
    double fillPrice = 0;
    double totalPrice = 0;
    std::string provider;
    int64_t expiresIn = 0;  // a point in time, Unix milliseconds
    std::optional<std::string> rejectReason;
};

struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::optional<std::string> symbol;
    std::optional<int64_t> requestedQuantity;
    std::optional<int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<int64_t> availableQuantity;
    std::optional<double> rate;
    std::optional<double> ratePerShare;
    std::optional<double> totalCost;
    std::optional<std::string> expiresAt;
    std::optional<int64_t> expirationTime;  // Unix milliseconds
    std::optional<int64_t> createdTime;     // Unix milliseconds
    std::optional<std::string> message;
};

struct UserSettingsBody {
    TextMap settings;
};

struct DefaultRoutesBody {
    RouteMap defaultRoutes;  // account id -> instrument type -> route name
};

// The quote a QUOTE record gives; none for a record without a symbol.
std::optional<PriceQuote> to_price_quote(QuoteWire&& q);

Result<std::vector<QuoteWire>> read_quote_list(const nlohmann::json& body);
Result<std::vector<TradeWire>> read_trade_list(const nlohmann::json& body);
Result<std::vector<SummaryWire>> read_summary_list(const nlohmann::json& body);
Result<AccountsBody> read_accounts_body(const nlohmann::json& body);
Result<AccountMetricsBody> read_account_metrics_body(const nlohmann::json& body);
Result<ShortLocateDestinationsBody> read_short_locate_destinations_body(const nlohmann::json& body);
Result<std::vector<ShortLocateOrderWire>> read_short_locate_order_list(const nlohmann::json& body);
Result<ShortLocateUpdateBody> read_short_locate_update_body(const nlohmann::json& body);
Result<UserSettingsBody> read_user_settings_body(const nlohmann::json& body);
Result<DefaultRoutesBody> read_default_routes_body(const nlohmann::json& body);

}  // namespace qmx
