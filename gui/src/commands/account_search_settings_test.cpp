/*
 * Drives the page's commands for search, quotes, accounts, short locates and settings, and
 * compares their exact answers. The command tests connect a session through Held, set the answer
 * the test broker is to give, run a command, then check both the reply and what reached the
 * broker. The settings tests need no broker: they call invoke on a GuiState built without
 * settings, with files in a test folder and the credential store replaced.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_test_support.hpp"
#include "commands/search_commands.hpp"
#include "commands/upper_case.hpp"
#include "config/credentials.hpp"
#include "dxtrade/dxtrade_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

// The description follows from the symbol, so "AAPL" gives "AAPL Inc" in the expected answers.
Instrument inst(std::string symbol, std::optional<TextMap> fields = {}) {
    Instrument i;
    i.symbol = symbol;
    i.description = symbol + " Inc";
    i.additional_fields = std::move(fields);
    return i;
}

// A connected session that starts from the given state. The state has to be set before connect(),
// which is why both happen in the constructor.
struct Held : SessionFixture {
    explicit Held(AppState initial, std::optional<Config> config = Config{})
        : SessionFixture("ibkr", std::move(config)) {
        s.initial_state = std::move(initial);
        EXPECT_EQ(connect(), ok_null());
    }
};

TEST(UpperCase, FullUnicodeMapping) {
    EXPECT_EQ(upper_case("aapl"), "AAPL");
    // One letter becomes two here, so the result can be longer than the input.
    EXPECT_EQ(upper_case("straße"), "STRASSE");
    EXPECT_EQ(upper_case("é.x"), "É.X");
}

// No known field means no status at all. Once a known field is present, only the exact text "true"
// gives ETB; "TRUE" and an empty value both give HTB. Field names are matched with their case.
TEST(BorrowStatus, Rule) {
    EXPECT_EQ(borrow_status_from_fields(std::nullopt), std::nullopt);
    EXPECT_EQ(borrow_status_from_fields(TextMap{{"VELOCITY_EASY_TO_BORROW", "true"}}), "ETB");
    EXPECT_EQ(borrow_status_from_fields(TextMap{{"EASY_TO_BORROW", "TRUE"}}), "HTB");
    EXPECT_EQ(borrow_status_from_fields(TextMap{{"EASY_TO_BORROW", ""}}), "HTB");
    EXPECT_EQ(borrow_status_from_fields(TextMap{{"easy_to_borrow", "true"}}), std::nullopt);
}

// Local look-up: exact pass before the prefix pass, first match in stored order, no broker call.
TEST(SearchSymbol, LocalLookUp) {
    AppState s;
    // AAPL is stored ahead of AA on purpose: a prefix pass alone would answer "aa" with AAPL. The
    // lower-case msft shows that stored symbols are compared without regard to case.
    s.instruments = {inst("AAPL", TextMap{{"EASY_TO_BORROW", "true"}}), inst("AA"), inst("AAL"), inst("msft")};
    Held h(s);
    EXPECT_EQ(h.run("search_symbol", {{"query", "aapl"}}),
              CommandAnswer(R"({"symbol":"AAPL","description":"AAPL Inc","borrow_status":"ETB"})"));
    EXPECT_EQ(h.run("search_symbol", {{"query", "aa"}}), CommandAnswer(R"({"symbol":"AA","description":"AA Inc"})"));
    // Nothing is named AAP, so the prefix pass decides and finds AAPL.
    EXPECT_EQ(h.run("search_symbol", {{"query", "AAP"}}),
              CommandAnswer(R"({"symbol":"AAPL","description":"AAPL Inc","borrow_status":"ETB"})"));
    // The answer carries the symbol as stored, not as typed.
    EXPECT_EQ(h.run("search_symbol", {{"query", "MSFT"}}),
              CommandAnswer(R"({"symbol":"msft","description":"msft Inc"})"));
    EXPECT_EQ(h.s.broker->count("search_symbol"), 0);
    // Known locally also answers without a broker.
    ASSERT_EQ(invoke(h.state, h.app, "disconnect"), ok_null());
    EXPECT_EQ(h.run("search_symbol", {{"query", "aa"}}), CommandAnswer(R"({"symbol":"AA","description":"AA Inc"})"));
    // No stored symbol starts with ZZ, so this one needs the broker, which is gone by now.
    EXPECT_EQ(h.run("search_symbol", {{"query", "zz"}}), err("Not connected"));
}

// Broker fallback: the exact name among the matches wins, then the instrument details with their borrow status.
TEST(SearchSymbol, BrokerFallback) {
    // With no instruments held, each query has to go to the broker.
    Held h(AppState{});
    SymbolMatch dotted, plain;
    dotted.symbol = "AAPL.X";
    plain.symbol = "AAPL";
    plain.description = "Apple";
    // The dotted symbol comes first, so taking the first match would give the wrong answer.
    h.s.broker->search_answer = std::vector<SymbolMatch>{dotted, plain};
    EXPECT_EQ(h.run("search_symbol", {{"query", "aapl"}}), CommandAnswer(R"({"symbol":"AAPL","description":"Apple"})"));
    // The broker is asked in upper case although the user typed "aapl".
    EXPECT_EQ(h.s.broker->last("search_symbol"), json({"AAPL"}));

    // A failed search does not end the command: the instrument details are still tried, and here
    // they supply the answer.
    h.s.broker->search_answer = fail(CoreError::http("suggest down"));
    h.s.broker->info_answer = inst("GME", TextMap{{"VISION_EASY_TO_BORROW", "false"}});
    EXPECT_EQ(h.run("search_symbol", {{"query", "gme"}}),
              CommandAnswer(R"({"symbol":"GME","description":"GME Inc","borrow_status":"HTB"})"));
    // The search failed and so did the details: the user is told, not shown "no match".
    h.s.broker->info_answer = fail(CoreError::http("no such"));
    // Of the two failures, the search's is the one shown; "no such" from the details is dropped.
    EXPECT_EQ(h.run("search_symbol", {{"query", "gme"}}), err("Symbol search failed: HTTP error: suggest down"));
    // A broker whose own failure already says so is not quoted twice.
    h.s.broker->search_answer = fail(CoreError::config("Symbol search failed: no answer from TWS in time"));
    EXPECT_EQ(h.run("search_symbol", {{"query", "gme"}}), err("Symbol search failed: no answer from TWS in time"));
    // A search that found nothing, and no details: no such symbol.
    h.s.broker->search_answer = std::vector<SymbolMatch>{};
    // The details still fail from the step above, yet the answer is null and not an error, because
    // the search itself worked.
    EXPECT_EQ(h.run("search_symbol", {{"query", "gme"}}), ok_null());
}

// Unlike the search, symbols go to the broker in the case they were given. An empty list is passed
// on too, which is why the count reaches 2.
TEST(SubscribeQuotes, PassedAsGivenAndWrapped) {
    Held h(AppState{});
    EXPECT_EQ(h.run("subscribe_quotes", {{"symbols", {"aapl", "MSFT"}}}), ok_null());
    EXPECT_EQ(h.s.broker->last("subscribe_quotes"), json({"aapl", "MSFT"}));
    EXPECT_EQ(h.run("subscribe_quotes", {{"symbols", json::array()}}), ok_null());
    EXPECT_EQ(h.s.broker->count("subscribe_quotes"), 2);
    h.s.broker->subscribe_answer = fail(CoreError::http("quota"));
    EXPECT_EQ(h.run("subscribe_quotes", {{"symbols", {"A"}}}), err("Subscribe failed: HTTP error: quota"));
}

// One account for each state of the flag: paper, live and unset.
AppState with_accounts() {
    AppState s;
    s.accounts = {Account{.id = "PAPER", .paper_money = true}, Account{.id = "LIVE", .paper_money = false},
                  Account{.id = "UNSET"}};
    s.current_account = s.accounts[0];
    return s;
}

// The live-account check, the refused switch, and the events of a successful one.
TEST(SwitchAccount, LiveCheckAndOutcome) {
    Held h(with_accounts());
    const char* blocked = " is a live account (enable Allow Live Accounts in config)";
    // Each is blocked for its own reason: LIVE is flagged so, UNSET has no flag, "paper" differs
    // in case from the stored id, and NOPE is not in the list.
    for (const char* target : {"LIVE", "UNSET", "paper", "NOPE"})
        EXPECT_EQ(h.run("switch_account", {{"accountId", target}}), err(std::string("Blocked: ") + target + blocked));
    EXPECT_EQ(h.s.broker->count("switch_account"), 0);

    // Counted first, so events from connecting do not matter; the switch must add exactly two, the
    // connection status and then the state.
    auto before = h.app->events().size();
    EXPECT_EQ(h.run("switch_account", {{"accountId", "PAPER"}}), ok_null());
    auto events = h.app->events();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].payload, R"({"connected":true,"account":"PAPER","status":"Connected"})");
    EXPECT_EQ(events[before + 1].event, "state-update");

    h.s.broker->switch_answer = fail(CoreError::http("HTTP 403"));
    EXPECT_EQ(h.run("switch_account", {{"accountId", "PAPER"}}), err("Switch failed: HTTP error: HTTP 403"));
    // A switch the broker refuses sends the page nothing, so the count stays where the successful
    // one left it.
    EXPECT_EQ(h.app->events().size(), before + 2);

    Config live;
    live.account.allow_live = true;
    Held allowed(with_accounts(), live);
    // ANY is not among the accounts: with the check waived, the id goes to the broker without a
    // look-up.
    EXPECT_EQ(allowed.run("switch_account", {{"accountId", "ANY"}}), ok_null());
    EXPECT_EQ(allowed.s.broker->last("switch_account"), json({"ANY"}));
}

// The symbol is put in upper case, while the negative quantity, the destination and the locate ids
// arrive unchanged. A failure is passed on without a leading text of the command's own.
TEST(ShortLocate, CommandsPassTheirValues) {
    Held h(AppState{});
    EXPECT_EQ(h.run("request_short_locate", {{"symbol", "gme"}, {"quantity", -5}, {"destination", "d1"}}), ok_null());
    EXPECT_EQ(h.s.broker->last("request_short_locate"), json({"GME", -5, "d1"}));
    EXPECT_EQ(h.run("accept_short_locate", {{"locateId", "abC"}}), ok_null());
    EXPECT_EQ(h.s.broker->last("accept_short_locate"), json({"abC"}));
    EXPECT_EQ(h.run("decline_short_locate", {{"locateId", "xY"}}), ok_null());
    EXPECT_EQ(h.s.broker->last("decline_short_locate"), json({"xY"}));
    h.s.broker->locate_answer = fail(CoreError::http("Short locate not supported"));
    EXPECT_EQ(h.run("accept_short_locate", {{"locateId", "1"}}), err("HTTP error: Short locate not supported"));
}

// Reads the raw buffer, so spaces and line ends are kept. A missing file gives an empty text,
// which fails the comparison with the backup.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The theme is sent along to show that saving the settings does not take it: get_config must still
// answer null for it.
json payload(std::string username, std::string password, std::string broker_type = "dxtrade") {
    return {{"broker_type", broker_type}, {"base_url", "https://dx.example"},
            {"username", username},       {"password", password},
            {"gateway_address", ""},      {"client_id", nullptr},
            {"account_id", "ACC9"},       {"allow_live", true},
            {"theme", "ignored"}};
}

// Settings round trip, the password never sent to the page, an empty one keeping the stored one,
// default hotkeys for a new user, and a file that did not load kept as a backup.
TEST(Settings, RoundTripAndMends) {
    test::ScopedLogin login("old-user", "old-pass");
    TestHooks t;
    auto cfg_file = t.dir / "config.toml";
    {
        // The unclosed table header makes this invalid TOML. The inner scope closes the stream, so
        // the bytes are on disk before the save.
        std::ofstream broken(cfg_file);
        broken << "[broker\nbase_url = oops\n";
    }
    // No settings are passed in, which stands for the broken file having failed to load; hotkeys
    // are then an empty list until a save.
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    EXPECT_EQ(invoke(state, app, "get_hotkeys"), CommandAnswer("[]"));

    ASSERT_EQ(invoke(state, app, "save_config", json({{"config", payload("new-user", "")}}).dump()), ok_null());
    EXPECT_EQ(app->names(), (std::vector<std::string>{"hotkeys-updated"}));
    EXPECT_EQ(app->events()[0].payload, "null");
    // The backup must match the broken file byte for byte, so the user loses nothing by saving
    // over it.
    EXPECT_EQ(read_file(t.dir / "config.toml.bak"), "[broker\nbase_url = oops\n");
    auto creds = load_credentials();
    ASSERT_TRUE(creds.has_value());
    EXPECT_EQ(creds->username, "new-user");
    EXPECT_EQ(creds->password, "old-pass");  // an empty password keeps the stored one

    auto got = json::parse(*invoke(state, app, "get_config"));
    EXPECT_EQ(got, json::parse(R"({"broker_type":"dxtrade","base_url":"https://dx.example","username":"new-user",
        "password":"","gateway_address":"","client_id":null,"account_id":"ACC9","allow_live":true,"theme":null})"));
    EXPECT_EQ(json::parse(*invoke(state, app, "get_hotkeys")).size(), 6u);  // the defaults, not none
    // The password belongs in the credential store and must not turn up in the settings file.
    EXPECT_EQ(read_file(cfg_file).find("old-pass"), std::string::npos);

    // "Default" is stored as a name, while lower-case "default" clears the theme back to null.
    EXPECT_EQ(invoke(state, app, "save_theme", R"({"theme":"Default"})"), ok_null());
    EXPECT_EQ(json::parse(*invoke(state, app, "get_config"))["theme"], "Default");
    EXPECT_EQ(invoke(state, app, "save_theme", R"({"theme":"default"})"), ok_null());
    EXPECT_EQ(json::parse(*invoke(state, app, "get_config"))["theme"], nullptr);

    // A password that is not empty replaces the stored one. The broker type "IBKR" in capitals
    // reads back as dxtrade.
    ASSERT_EQ(invoke(state, app, "save_config", json({{"config", payload("u2", "p2", "IBKR")}}).dump()), ok_null());
    EXPECT_EQ(load_credentials()->password, "p2");
    EXPECT_EQ(json::parse(*invoke(state, app, "get_config"))["broker_type"], "dxtrade");
    // A config with fields missing is refused with a message that names the argument and the
    // command.
    auto bad = invoke(state, app, "save_config", R"({"config":{"base_url":"x"}})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("invalid args `config` for command `save_config`: ")) << bad.error();
}

// An empty password keeps a stored one even without a stored user name, and a
// stored one that cannot be read is left alone and the save refused.
TEST(Settings, EmptyPasswordNeverWipesTheStoredOne) {
    // Only reading the password fails; other entries and writes go to the memory store, so a save
    // that overwrote anything would show in entries.
    struct LockedPassword : test::MemoryCredentialStore {
        std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
            if (entry == "password") return std::unexpected(StoreError::no_access("locked"));
            return MemoryCredentialStore::read_secret(entry);
        }
    };
    TestHooks t;
    auto app = std::make_shared<RecordingApp>();
    {
        auto store = std::make_shared<test::MemoryCredentialStore>();
        // There is deliberately no user name entry beside the password.
        store->entries = {{"password", "kept"}};
        auto previous = install_credential_store(store);
        auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
        auto saved = invoke(state, app, "save_config", json({{"config", payload("u1", "")}}).dump());
        install_credential_store(previous);
        EXPECT_EQ(saved, ok_null());
        EXPECT_EQ(store->entries["username"], "u1");
        EXPECT_EQ(store->entries["password"], "kept");
    }
    {
        auto store = std::make_shared<LockedPassword>();
        store->entries = {{"username", "u0"}, {"password", "kept"}};
        auto previous = install_credential_store(store);
        auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
        auto saved = invoke(state, app, "save_config", json({{"config", payload("u1", "")}}).dump());
        // The former store goes back before the checks, because a failed ASSERT leaves the test at
        // once and later tests would inherit this one.
        install_credential_store(previous);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(),
                  "Failed to save credentials: config error: Failed to load password from keyring: "
                  "Couldn't access platform secure storage: locked");
        // The user name is unchanged as well: the save is refused before either entry is written.
        EXPECT_EQ(store->entries["username"], "u0");
        EXPECT_EQ(store->entries["password"], "kept");
    }
}

// Without loaded settings the command still answers null, but it must not create a settings file
// that holds only a theme.
TEST(Settings, SaveThemeWithoutSettingsWritesNothing) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    EXPECT_EQ(invoke(state, app, "save_theme", R"({"theme":"dark"})"), ok_null());
    EXPECT_FALSE(std::filesystem::exists(t.dir / "config.toml"));
}

}  // namespace
}  // namespace qmx::gui
