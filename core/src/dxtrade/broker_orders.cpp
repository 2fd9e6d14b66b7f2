// DxTradeBroker's order operations: place (right behind a pre-check that only
// logs), cancel and close.
#include "base/debug_switch.hpp"
#include "base/try_assign.hpp"
#include "dxtrade/answer_readers.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/log_text.hpp"
#include "dxtrade/order_payload.hpp"
#include "dxtrade/request_id.hpp"
#include "dxtrade/url_text.hpp"
#include "model/order_check.hpp"

#include <system_error>

namespace qmx {

namespace {

// The pre-check's only effect: one log line about what the server expects.
void log_pre_check(const HttpOutcome& outcome, const std::string& url) {
    if (!outcome) {
        log_line("[order] pre-check failed (continuing): " + outcome.error().describe(url));
        return;
    }
    log_line(read_pre_check_answer(outcome->text().value_or("")));
}

Result<std::string> answer_text(HttpOutcome outcome, const BrokerChange& change) {
    if (!outcome) return fail(change_error(std::move(outcome.error()), change));
    auto text = outcome->text();
    if (!text) return fail(CoreError::io(text.error()));
    QMX_TRY(check_change_answer(*outcome, change));
    return std::move(*text);
}

}  // namespace

Result<std::string> DxTradeBroker::place_order(const OrderTicket& order) {
    QMX_TRY(check_order_amounts(order));
    // Refused before the account is settled, which may post a switch.
    auto carried = carried_order(order);
    if (!carried) return fail(std::move(carried.error()));
    auto taken = account_and_headers();
    if (!taken) return fail(std::move(taken.error()));
    auto& [account, headers] = *taken;
    std::string payload = order_payload(*carried,
                                        {account.value_or(""), default_stock_route_, request_ids_.next(tracking_id_)});
    log_line("[order] payload: " + payload);

    std::string pre_check_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    log_line("[order] POST " + pre_check_url + " (pre-check)");
    // The pre-check only informs: the order goes out right behind it on a
    // second connection, and its answer is logged whenever it comes. Without
    // a thread for it the order goes out all the same.
    try {
        agent_.send_unawaited(request(Kind::Read, "POST", pre_check_url, payload, headers),
                              {std::nullopt, pre_check_timeout_},
                              [pre_check_url](HttpOutcome outcome) { log_pre_check(outcome, pre_check_url); });
    } catch (const std::system_error& e) {
        log_line(std::string("[order] pre-check skipped (no thread for it): ") + e.what());
    }

    std::string order_url = base_url_ + "/api/orders/single";
    log_line("[order] POST " + order_url + " (order)");
    HttpTimeouts t = change_timeouts();
    return answer_text(
        agent_.send(request(Kind::Change, "POST", order_url, std::move(payload), std::move(headers)), t.stall, t.total),
        ORDER_CHANGE);
}

Result<std::string> DxTradeBroker::cancel_order(const std::string& account_id, const std::string& order_id) {
    return answer_text(
        send(Kind::Change, "DELETE",
             "/api/orders/cancel?accountId=" + percent_encode(account_id) + "&orderChainId=" + percent_encode(order_id),
             std::nullopt),
        CANCEL_CHANGE);
}

Result<std::string> DxTradeBroker::close_position(const std::string& position_code, const std::string& symbol) {
    auto taken = account_and_headers();
    if (!taken) return fail(std::move(taken.error()));
    auto& [account, headers] = *taken;
    std::string body = close_position_payload(account, position_code, symbol, request_ids_.next(random_uuid()));
    HttpTimeouts t = change_timeouts();
    return answer_text(agent_.send(request(Kind::Change, "POST", base_url_ + "/api/positions/close", std::move(body),
                                           std::move(headers)),
                                   t.stall, t.total),
                       CLOSE_CHANGE);
}

}  // namespace qmx
