// Every way out of quillmex-cmd, with the journal held up at that moment:
// the program ends only once every order it saw is in orders.db.
#include "commands/journal_exit.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "commands/command_test_support.hpp"
#include "commands/program_test_support.hpp"
#include "journal/journal_test_support.hpp"
#include "journal/journal_threads.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls (bounded) until the file holds `part`.
bool file_gets(const fs::path& p, std::string_view part) {
    for (int i = 0; i < 3'000; ++i) {
        if (text_of(p).find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd"; }

// Settings for quillmex-cmd in `dir` that connect it to the fake TWS; answers the journal's path.
fs::path ibkr_settings(const fs::path& dir, const fake_tws::FakeTws& tws) {
    fs::create_directories(dir / "quillmex");
    std::ofstream(dir / "quillmex" / "config.toml")
        << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"" << tws.address()
        << "\"\nclient_id = 50\n\n[account]\nid = \"DU111\"\n";
    return dir / "quillmex" / "orders.db";
}

fake_tws::FakeOrder tws_order(int id) {
    fake_tws::FakeOrder o;
    o.order_id = id;
    o.perm_id = 10'000 + id;
    return o;
}

// The first column of every row the query answers, in order.
std::vector<std::string> texts_of(const fs::path& db, const char* sql) {
    std::vector<std::string> texts;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return texts;
}

// The journal's order ids.
std::set<std::string> journalled_ids(const fs::path& db) {
    auto ids = texts_of(db, "SELECT DISTINCT order_id FROM orders WHERE order_id IS NOT NULL");
    return {ids.begin(), ids.end()};
}

// Every row of the journal in the order written: account, order id, symbol, status and filled quantity.
std::vector<std::string> journal_rows(const fs::path& db) {
    return texts_of(db,
                    "SELECT account_id || ' ' || order_id || ' ' || instrument || ' ' || status || ' ' || "
                    "ifnull(filled_quantity, '-') FROM orders ORDER BY id");
}

// Every order id the program's pictures showed.
std::set<std::string> shown_ids(const std::vector<json>& lines) {
    std::set<std::string> ids;
    for (const auto& l : lines) {
        if (!l.is_object() || l.value("event", "") != "state-update") continue;
        for (const auto& o : l["payload"]["state"]["orders"])
            if (o.contains("orderId")) ids.insert(o["orderId"].get<std::string>());
    }
    return ids;
}

// Makes the journal's file and table, then holds its write lock as another program would; null when it
// cannot.
sqlite3* held_journal(const fs::path& db) {
    {
        auto [tx, rx] = make_order_log_channel();
        tx.reset();
        run_order_logger(std::move(rx), db);
    }
    sqlite3* holder = nullptr;
    if (sqlite3_open(db.c_str(), &holder) == SQLITE_OK &&
        sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK)
        return holder;
    sqlite3_close(holder);
    return nullptr;
}

// Every way out of the program while TWS keeps reporting orders and the journal is held up: it ends only
// once every order it saw, and every order it showed, is in orders.db.
TEST(ProgramExit, EveryWayOutWritesEveryOrderFirst) {
    auto exe = program_path();
    if (!fs::exists(exe)) GTEST_SKIP() << exe << " is not built";
    constexpr int orders = 300;
    fake_tws::FakeTwsScript script;
    script.accounts = {"DU111"};
    script.next_valid_id = 5'000;
    for (int i = 1; i <= orders; ++i)
        script.open_orders.push_back(fake_tws::open_order_message(tws_order(i), script.server_version));
    struct Way {
        const char* what;
        int signal;  // 0: the end of input
    };
    for (Way way : {Way{"end of input", 0}, Way{"SIGTERM", SIGTERM}, Way{"SIGINT", SIGINT}, Way{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(way.what);
        fake_tws::FakeTws tws(script);
        TestHooks dir;
        fs::path db = ibkr_settings(dir.dir, tws);
        // Another writer holds the database: the journal cannot write until it lets go.
        sqlite3* holder = held_journal(db);
        ASSERT_TRUE(holder);

        fs::path err = dir.dir / "stderr.txt";
        Program program(exe, dir.dir, err);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.call(1, "connect"), json::parse(R"({"id":1,"ok":null})"));
        ASSERT_TRUE(file_gets(err, "[order-logger] journal failing, its orders are kept and tried again: "))
            << text_of(err);
        // New orders keep coming while the program ends.
        std::atomic<bool> pushing{true};
        std::thread pusher([&] {
            for (int id = orders + 1; pushing; ++id) {
                tws.push({fake_tws::open_order_message(tws_order(id), script.server_version)});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Read as it goes (its pictures are large: a full pipe would hold the program up).
        program.read_until([&](const json& l) { return shown_ids({l}).size() > static_cast<std::size_t>(orders); });
        if (way.signal)
            program.signal(way.signal);
        else
            program.end_input();
        EXPECT_FALSE(program.exit_status(50));  // the exit waits for the journal meanwhile
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        auto status = program.exit_status(3'000);
        pushing = false;
        pusher.join();
        program.read_until([](const json&) { return false; });  // the rest of its output
        EXPECT_EQ(status, 0) << text_of(err);
        auto journalled = journalled_ids(db);
        auto shown = shown_ids(program.lines);
        EXPECT_GT(shown.size(), static_cast<std::size_t>(orders));
        std::vector<std::string> missing;
        for (const auto& id : shown)
            if (!journalled.contains(id)) missing.push_back(id);
        EXPECT_TRUE(missing.empty()) << missing.size() << " shown, not journalled, first " << missing.front();
        for (int i = 1; i <= orders; ++i) EXPECT_TRUE(journalled.contains(std::to_string(i))) << i;
        EXPECT_NE(text_of(err).find("[order-logger] journal recovered"), std::string::npos) << text_of(err);
    }
}

// Another program holds orders.db as the program ends: the journal gives up before the exit does, so its
// line naming the orders it could not write is said, and the exit has no count of its own to give. Every
// bound is the program's own cut by one factor, so the two keep the order they have in the program.
TEST(ProgramExit, AHeldDatabaseAtExitNamesTheUnwrittenOrders) {
    constexpr int cut = 10;
    TestHooks t;
    fs::path db = t.dir / "orders.db";
    sqlite3* holder = held_journal(db);
    ASSERT_TRUE(holder);

    const OrderLoggerTimings program;
    OrderLoggerOptions options;
    options.timings = {program.first_retry / cut, program.longest_retry / cut, program.held_after_end / cut};
    options.on_open = [](sqlite3* h) { sqlite3_busy_timeout(h, ORDERS_DB_BUSY_TIMEOUT_MS / cut); };
    auto tx = start_order_logger(db, options);
    ASSERT_TRUE(tx) << tx.error();
    Order o;
    o.order_id = "o-1";
    o.version = 3;
    log_orders(*tx, "ACC1", {o});
    bool failing = false;
    for (int i = 0; i < 2'000 && !failing; ++i) {
        failing = journal_threads().totals().failing > 0;
        if (!failing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(failing);
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    state->order_log_tx.set(HeldJournal{std::move(*tx), 1});

    ::testing::internal::CaptureStderr();
    stop_journal_for_exit(*state, JOURNAL_EXIT_STALL / cut);
    auto err = ::testing::internal::GetCapturedStderr();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_NE(err.find("ending with its session, batches not written: 1 (account=ACC1 orders=o-1@3)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("at exit; batches left unwritten"), std::string::npos) << err;
}

// quillmex-cmd with settings naming a fake TWS that lists one account.
struct OneAccountTws {
    fake_tws::FakeTwsScript script = [] {
        fake_tws::FakeTwsScript s;
        s.accounts = {"DU111"};
        return s;
    }();
    fake_tws::FakeTws tws{script};
    TestHooks dir;
    fs::path db = ibkr_settings(dir.dir, tws);
    Program program{program_path(), dir.dir};

    void connect() {
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.call(1, "connect"), json::parse(R"({"id":1,"ok":null})"));
    }
};

// TWS reports every order with the whole list: a session of 200 orders, each reported once, journals
// 200 rows, not one per order per report.
TEST(ProgramExit, ATwsSessionJournalsEachOrderOnce) {
    if (!fs::exists(program_path())) GTEST_SKIP() << program_path() << " is not built";
    OneAccountTws session;
    auto& [script, tws, dir, db, program] = session;
    session.connect();
    for (int id = 1; id <= 200; ++id) tws.push({fake_tws::open_order_message(tws_order(id), script.server_version)});
    program.read_until([](const json& l) {
        return l.is_object() && l.value("event", "") == "state-update" && l["payload"]["state"]["orders"].size() == 200;
    });
    program.end_input();
    EXPECT_EQ(program.exit_status(), 0);
    EXPECT_EQ(journalled_ids(db).size(), 200u);
    EXPECT_EQ(query_number(db, "SELECT count(*) FROM orders"), 200);
}

// The rows a TWS session writes for a run of order reports: one for each report that changes what its
// order's row shows, in the order TWS sent them. Orders entered in TWS share the id 0, so each list
// that holds two of them writes both again.
TEST(ProgramExit, ATwsSessionJournalsEachChangeInOrder) {
    if (!fs::exists(program_path())) GTEST_SKIP() << program_path() << " is not built";
    OneAccountTws session;
    auto& [script, tws, dir, db, program] = session;
    session.connect();
    auto by_hand = [](int perm, const char* symbol) {
        fake_tws::FakeOrder o = tws_order(0);
        o.perm_id = perm;
        o.symbol = symbol;
        return o;
    };
    fake_tws::FakeOrder two = tws_order(2);
    two.status = "PreSubmitted";
    using fake_tws::FakeStatus;
    const int v = script.server_version;
    tws.push({
        fake_tws::open_order_message(tws_order(1), v),
        fake_tws::order_status_message(FakeStatus{.order_id = 1, .perm_id = 10'001}),
        fake_tws::order_status_message(FakeStatus{.order_id = 1, .perm_id = 10'001}),  // the same again
        fake_tws::open_order_message(two, v),
        fake_tws::open_order_message(by_hand(601, "IBM"), v),
        fake_tws::open_order_message(by_hand(602, "TSLA"), v),
        fake_tws::order_status_message(FakeStatus{.order_id = 1,
                                                  .status = "Filled",
                                                  .filled = "100",
                                                  .remaining = "0",
                                                  .avg_fill_price = "12.5",
                                                  .perm_id = 10'001}),
        fake_tws::order_status_message(FakeStatus{.order_id = 0, .status = "Cancelled", .perm_id = 602}),
        fake_tws::order_status_message(FakeStatus{.order_id = 9,
                                                  .status = "Filled",
                                                  .filled = "100",
                                                  .remaining = "0",
                                                  .avg_fill_price = "3",
                                                  .perm_id = 10'009}),  // before its order
        fake_tws::open_order_message(tws_order(9), v),
        fake_tws::open_order_message(two, v),  // the same again
        fake_tws::order_status_message(FakeStatus{.order_id = 2, .status = "Cancelled", .perm_id = 10'002}),
    });
    program.read_until([](const json& l) {
        if (!l.is_object() || l.value("event", "") != "state-update") return false;
        for (const auto& o : l["payload"]["state"]["orders"])
            if (o.value("orderId", "") == "2" && o.value("status", "") == "CANCELLED") return true;
        return false;
    });
    program.end_input();
    EXPECT_EQ(program.exit_status(), 0);
    EXPECT_EQ(journal_rows(db), (std::vector<std::string>{
                                    "DU111 1 AAPL WORKING -",
                                    "DU111 1 AAPL WORKING 0.0",
                                    "DU111 2 AAPL PENDING -",
                                    "DU111 0 IBM WORKING -",
                                    "DU111 0 TSLA WORKING -",
                                    "DU111 0 IBM WORKING -",
                                    "DU111 0 TSLA WORKING -",
                                    "DU111 1 AAPL FILLED 100.0",
                                    "DU111 0 IBM WORKING -",
                                    "DU111 0 TSLA CANCELLED 0.0",
                                    "DU111 0 IBM WORKING -",
                                    "DU111 0 TSLA CANCELLED 0.0",
                                    "DU111 9 AAPL FILLED 100.0",
                                    "DU111 0 IBM WORKING -",
                                    "DU111 0 TSLA CANCELLED 0.0",
                                    "DU111 0 IBM WORKING -",
                                    "DU111 0 TSLA CANCELLED 0.0",
                                    "DU111 2 AAPL CANCELLED 0.0",
                                }));
}

}  // namespace
}  // namespace qmx::gui
