#include "model/app_state.hpp"

namespace qmx {

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AppState::matches_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

bool AppState::apply_update(BrokerEvent) { return false; }

}  // namespace qmx
