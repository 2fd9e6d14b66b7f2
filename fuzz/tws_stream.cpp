// The bytes TWS sends, at one of several server versions: cut into frames by
// the client's frame splitter (in chunks of a chosen size, as a socket may
// deliver them), decoded and routed by the client's own dispatcher to
// streams waiting for every kind of answer; what arrives is mapped to the
// trading records and encoded for the page, which must be valid JSON and UTF-8.
//
// Input: one byte choosing the server version, one byte the chunk size
// (0: all at once), then the byte stream.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "fuzz_checks.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/tws/client_core.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"

namespace {

using namespace qmx;
using namespace qmx::ibkr;
using namespace qmx::tws;

// From the oldest we accept to the newest we offer, with every version at
// which a message we read changes its layout and its neighbours.
constexpr std::array<int, 13> SERVER_VERSIONS{145, 148, 151, 153, 158, 160, 162, 164, 166, 169, 171, 176, 177};

template <class T>
Receiver<StreamItem<T>> wait_on(ClientCore& core, Routes<T>& routes) {
    auto route = core.open_route(routes, 0);
    if (!route) fuzz::violated("a fresh client refused a stream");
    return std::move(route->second);
}

// Every item waiting on rx, without its end marker.
template <class T, class F>
void drain(Receiver<StreamItem<T>>& rx, F&& take) {
    while (auto item = rx.try_recv()) {
        if (auto* v = std::get_if<T>(&*item)) take(*v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ClientCore core(-1, 0, ClientTimings{}, std::make_shared<OrderIdMark>());
    core.server_version = SERVER_VERSIONS[data[0] % SERVER_VERSIONS.size()];
    const size_t chunk = data[1] == 0 ? size : data[1];
    std::string_view bytes = fuzz::as_text(data + 2, size - 2);

    auto orders = wait_on(core, core.order_updates);
    auto open_orders = wait_on(core, core.open_orders);
    auto positions = wait_on(core, core.positions);
    auto summaries = wait_on(core, core.summaries);
    auto symbols = wait_on(core, core.symbols);
    auto details = wait_on(core, core.details);
    auto pnl = wait_on(core, core.pnl);
    auto accounts = wait_on(core, core.accounts);
    auto cancels = wait_on(core, core.cancels);

    while (!bytes.empty() && !core.splitter.broken()) {
        std::string_view piece = bytes.substr(0, chunk);
        bytes.remove_prefix(piece.size());
        core.splitter.feed(piece);
        while (auto payload = core.splitter.next()) core.dispatch(*payload);
    }

    AppState state;
    std::optional<OrderStatusReport> last_status;
    drain(orders, [&](const OrderUpdate& u) {
        if (auto* s = std::get_if<OrderStatusReport>(&u)) last_status = *s;
        if (auto* o = std::get_if<OpenOrderReport>(&u)) state.orders.push_back(order_from_tws(*o, last_status));
        if (auto* n = std::get_if<Notice>(&u)) {
            fuzz::require(fuzz::is_utf8_text(n->text), "a TWS notice's text is not UTF-8", n->text);
        }
    });
    drain(open_orders, [](const OpenOrdersItem&) {});
    drain(positions, [&](const PositionRow& p) { state.positions.push_back(position_from_tws(p)); });
    drain(summaries, [](const SummaryRow&) {});
    drain(symbols, [](const std::vector<ContractDescription>& list) {
        for (const auto& d : list) (void)symbol_match_from_tws(d);
    });
    drain(details, [&](const ContractDetails& d) { state.instruments.push_back(instrument_from_tws(d)); });
    drain(pnl, [](const PnlUpdate&) {});
    drain(accounts, [&](const std::vector<std::string>& ids) {
        for (const auto& id : ids) state.accounts.push_back(account_from_id(id));
    });
    drain(cancels, [](const CancelItem&) {});
    fuzz::require_page_json(serialize_app_state(state), "the page form of TWS answers is not valid JSON and UTF-8");
    return 0;
}
