// The page's command invocations through invoke_handler, against a connected
// test broker: the first line of the input is the command name, the rest its
// arguments' JSON text. Every command must answer, its result must be JSON,
// and its error text and the events it emits must reach the page intact.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_test_support.hpp"
#include "config/credential_store.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace qmx;
using namespace qmx::gui;

// A command that has not answered by then is taken to hang.
constexpr auto kAnswerLimit = std::chrono::seconds(20);

// The login as the settings commands store it, without a keyring.
class MemoryStore : public CredentialStore {
public:
    std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
        std::lock_guard lock(mutex_);
        auto it = secrets_.find(std::string(entry));
        if (it == secrets_.end()) return std::unexpected(StoreError::no_entry());
        return it->second;
    }
    std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        secrets_[std::string(entry)] = std::string(secret);
        return {};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;  // guarded by mutex_
};

AppState trading_picture() {
    AppState s;
    s.current_account = Account{.id = "ACC1", .paper_money = true};
    s.accounts = {*s.current_account, Account{.id = "LIVE1", .paper_money = false}};
    Instrument aapl;
    aapl.symbol = "AAPL";
    aapl.id = "i-1";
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
    s.positions = {long_aapl, short_msft};
    s.prices["AAPL"] = PriceQuote{.symbol = "AAPL", .bid = 187.1, .ask = 187.3, .last = 187.2, .timestamp = 1};
    s.connected = true;
    s.status = "Connected";
    return s;
}

struct Setup {
    testing::TestHooks hooks;  // the settings folder
    Setup() { install_credential_store(std::make_shared<MemoryStore>()); }
};

// Kept for the whole process and never destroyed: command tasks and the
// blocking pool may outlive any one input.
Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

std::shared_ptr<GuiState> connected_state(const std::shared_ptr<testing::TestBroker>& broker) {
    Config config;
    config.account.id = "ACC1";
    auto state = std::make_shared<GuiState>(config, setup().hooks.hooks());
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

    auto broker = std::make_shared<testing::TestBroker>("test");
    broker->search_answer = std::vector<SymbolMatch>{
        SymbolMatch{.id = "i-1", .symbol = "AAPL", .description = "Apple Inc"},
        SymbolMatch{.id = "i-9", .symbol = "AA", .description = "Alcoa"},
    };
    auto state = connected_state(broker);
    auto app = std::make_shared<testing::RecordingApp>();

    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    Invocation invocation{command, args, [promise](CommandAnswer a) { promise->set_value(std::move(a)); }};
    if (!invoke_handler(state, app, invocation)) return 0;
    fuzz::require(answer.wait_for(kAnswerLimit) == std::future_status::ready, "a command gave no answer", input);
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
