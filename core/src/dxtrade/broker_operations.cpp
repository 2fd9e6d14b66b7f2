/*
 * Answers the broker's order, position, symbol, quote, order history and short locate calls with
 * one and the same failed Result. Each method leaves its parameters unnamed and returns
 * fail(later()) at once, so no argument is checked, no request is sent and no broker state is read
 * or changed here. The methods can therefore be called in whatever order, and a caller must expect
 * the error branch from each.
 */
#include "dxtrade/broker.hpp"

namespace qmx {

namespace {
// Kept in the unnamed namespace, so the helper stays private to this source file and the methods
// below share one wording.
CoreError later() { return CoreError::http("not available yet"); }
}  // namespace

Result<std::string> DxTradeBroker::place_order(const std::string&, const std::string&, const std::string&, double,
                                               std::optional<double>, std::optional<double>, const std::string&,
                                               const std::optional<std::string>&,
                                               const std::optional<std::string>&) {
    return fail(later());
}
Result<std::string> DxTradeBroker::cancel_order(const std::string&, const std::string&) { return fail(later()); }
Result<std::string> DxTradeBroker::close_position(const std::string&, const std::string&) { return fail(later()); }
Result<std::vector<SymbolMatch>> DxTradeBroker::search_symbol(const std::string&) { return fail(later()); }
Result<Instrument> DxTradeBroker::get_instrument_info(const std::string&) { return fail(later()); }
Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>&) { return fail(later()); }
Result<void> DxTradeBroker::request_order_history(int64_t, int64_t) { return fail(later()); }
Result<void> DxTradeBroker::request_short_locate(const std::string&, int64_t, const std::string&) {
    return fail(later());
}
Result<void> DxTradeBroker::accept_short_locate(const std::string&) { return fail(later()); }
Result<void> DxTradeBroker::decline_short_locate(const std::string&) { return fail(later()); }

}  // namespace qmx
