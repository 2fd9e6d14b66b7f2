// One trading account and the figures the broker reports for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qmx {

struct AccountMetrics {
    std::optional<double> available_funds;
    std::optional<double> open_pl;
    std::optional<double> equity;
    std::optional<double> initial_margin;
    std::optional<double> maintenance_margin;
    std::optional<double> net_liquidation;
    std::optional<double> cash_without_loan;
    std::optional<double> stock_buying_power;
    std::optional<double> settled_funds;
    std::optional<double> day_closed_pl;
    std::optional<double> day_net_pl;
    std::optional<double> day_open_pl;

    bool operator==(const AccountMetrics&) const = default;
};

// The empty initializers let `Account{.id = "A"}` name only what it sets
// without g++ 12 warning of the members it leaves out.
struct Account {
    std::string id{};  // always present, possibly empty
    std::optional<std::string> account_code{};
    // Only accounts whose flag is true pass the live-account guard.
    std::optional<bool> paper_money{};
    std::optional<std::string> cash_type{};
    std::optional<std::vector<std::string>> trade_asset_types{};
    std::optional<std::string> currency{};

    bool operator==(const Account&) const = default;
};

}  // namespace qmx
