// The page's command invocations through invoke_handler, against a connected
// test broker: the first line of the input is the command name, the rest its
// arguments' JSON text. Every command must answer, its result must be JSON,
// and its error text and the events it emits must reach the page intact.
// Nothing here touches the network or a keyring: the broker answers from
// memory, connect's opener has no session to give, and the login is kept in
// memory; every command answers in well under a millisecond.
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "command_fixture.hpp"
#include "commands/command_test_support.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace qmx;
using namespace qmx::gui;

// A command that has not answered by then is taken to hang (the command
// tests' own limit). It stays below the -timeout of scripts/fuzz, so a hang
// is reported with the input that caused it.
constexpr auto ANSWER_LIMIT = std::chrono::seconds(20);

Account account(std::string id, bool paper) {
    Account a;
    a.id = std::move(id);
    a.paper_money = paper;
    return a;
}

SymbolMatch match(std::string id, std::string symbol, std::string description) {
    SymbolMatch m;
    m.id = std::move(id);
    m.symbol = std::move(symbol);
    m.description = std::move(description);
    return m;
}

// A paper and a live account, an instrument, a long and a short position, a
// quote and a locate destination: every command finds something to act on.
AppState trading_picture() {
    AppState s;
    s.current_account = account("ACC1", true);
    s.accounts = {*s.current_account, account("LIVE1", false)};
    Instrument aapl;
    aapl.symbol = "AAPL";
    aapl.id = "i-1";
    aapl.description = "Apple Inc";
    aapl.additional_fields = TextMap{{"EASY_TO_BORROW", "true"}};
    s.instruments = {aapl};
    Position long_aapl;
    long_aapl.symbol = "AAPL";
    long_aapl.quantity = 100;
    long_aapl.account_id = "ACC1";
    long_aapl.position_key = PositionKey{"i-1", "pc-1"};
    Position short_msft = long_aapl;
    short_msft.symbol = "MSFT";
    short_msft.quantity = -3;
    short_msft.position_key = PositionKey{std::nullopt, "pc-2"};
    Position flat_gme = long_aapl;
    flat_gme.symbol = "GME";
    flat_gme.quantity = 0;
    flat_gme.position_key = PositionKey{std::nullopt, "pc-3"};
    s.positions = {long_aapl, short_msft, flat_gme};
    s.prices["AAPL"] = PriceQuote{.symbol = "AAPL", .bid = 187.1, .ask = 187.3, .last = 187.2, .timestamp = 1};
    s.short_locate_destinations = {"d1"};
    s.connected = true;
    s.status = "Connected";
    return s;
}

std::shared_ptr<GuiState> connected_state(const std::shared_ptr<testing::TestBroker>& broker) {
    Config config;
    config.account.id = "ACC1";
    auto state = std::make_shared<GuiState>(config, fuzz::settings_folder().hooks());
    state->broker.set(std::make_shared<HeldSession>(broker, state->next_session_id()));
    state->connected.set(true);
    state->account_state.set(trading_picture());
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    size_t line_end = input.find('\n');
    std::string command(input.substr(0, line_end));
    std::string args = line_end == std::string_view::npos ? std::string("{}") : std::string(input.substr(line_end + 1));

    // Each input starts from the same picture: a login stored in memory (no
    // keyring is needed), a connected session and a broker whose search
    // finds two symbols.
    fuzz::install_memory_login();
    auto broker = std::make_shared<testing::TestBroker>("test");
    broker->search_answer = std::vector<SymbolMatch>{match("i-1", "AAPL", "Apple Inc"), match("i-9", "AA", "Alcoa")};
    auto state = connected_state(broker);
    auto app = std::make_shared<testing::RecordingApp>();

    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    Invocation invocation{command, args, [promise](CommandAnswer a) { promise->set_value(std::move(a)); }};
    if (!invoke_handler(state, app, invocation)) return 0;
    fuzz::require(answer.wait_for(ANSWER_LIMIT) == std::future_status::ready, "a command gave no answer", input);
    CommandAnswer a = answer.get();
    if (a) {
        fuzz::require_page_json(*a, "a command's result is not valid JSON and UTF-8");
    } else {
        fuzz::require(fuzz::is_utf8_text(a.error()), "a command's error text is not UTF-8", a.error());
    }
    for (const auto& e : app->events()) {
        fuzz::require_page_json(e.payload, "an event's payload is not valid JSON and UTF-8");
    }
    return 0;
}
