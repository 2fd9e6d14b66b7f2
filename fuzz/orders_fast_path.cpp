// The quick reader of plain ORDERS messages against the general reader:
// where the quick one gives a message, the envelope reader and dispatcher
// must give an ORDERS message with exactly the same orders (the instruments
// tree down to the kind of each number, the page's text down to the sign of
// a zero).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/orders_fast_path.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "fuzz_checks.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"

namespace {

std::string page_of(const qmx::wsmsg::Orders& orders) {
    qmx::AppState state;
    state.apply_update(qmx::BrokerEvent(orders));
    return qmx::serialize_app_state(state);
}

std::string instruments_of(const qmx::Order& order) {
    return order.instruments ? order.instruments->dump() : std::string("(none)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qmx;
    std::string_view text = fuzz::as_text(data, size);
    std::optional<wsmsg::Orders> quick = read_plain_orders_message(text);
    if (!quick) return 0;

    auto envelope = read_envelope(text);
    fuzz::require(envelope.has_value(), "the quick reader took a message the envelope reader refuses", text);
    WsMessage general = dispatch_message(std::move(*envelope));
    auto* orders = std::get_if<wsmsg::Orders>(&general);
    fuzz::require(orders != nullptr, "the quick reader took a message the dispatcher does not read as ORDERS", text);
    fuzz::require(orders->account_id == quick->account_id, "the two readers read the account differently", text);
    fuzz::require(orders->orders.size() == quick->orders.size(), "the two readers found different order counts", text);
    for (size_t i = 0; i < quick->orders.size(); ++i) {
        fuzz::require(orders->orders[i] == quick->orders[i], "the two readers read an order differently", text);
        fuzz::require(instruments_of(orders->orders[i]) == instruments_of(quick->orders[i]),
                      "the two readers read an order's instruments differently", text);
    }
    fuzz::require(page_of(*orders) == page_of(*quick), "the two readers' orders reach the page differently", text);
    return 0;
}
