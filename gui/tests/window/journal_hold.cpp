// For the window's exit tests: a fake TWS with N open orders, and a second
// writer holding the journal's database so the window's journal queues.
//
//   journal_hold <orders.db> <n>
// Prints "address <host:port>" once the fake listens and the database is held,
// then answers one command per line on standard input:
//   release -> lets go of the database, "released"
//   count   -> "count <distinct order ids in orders.db>" (-1: unreadable)
//   quit    -> ends
#include <sqlite3.h>

#include <charconv>
#include <iostream>
#include <string>

#include "journal/journal_test_support.hpp"
#include "journal/order_log.hpp"
#include "testing/fake_tws/fake_tws.hpp"

using namespace qmx::fake_tws;
using qmx::gui::testing::distinct_orders;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: journal_hold <orders.db> <orders>\n";
        return 2;
    }
    int orders = 0;
    std::string_view n_text = argv[2];
    std::from_chars(n_text.data(), n_text.data() + n_text.size(), orders);

    FakeTwsScript script;
    script.accounts = {"DU111"};
    script.next_valid_id = 5'000;
    for (int i = 1; i <= orders; ++i) {
        FakeOrder o;
        o.order_id = i;
        o.perm_id = 10'000 + i;
        script.open_orders.push_back(open_order_message(o, script.server_version));
    }
    FakeTws tws(script);

    {
        // The file and its table, as the journal makes them.
        auto [tx, rx] = qmx::gui::make_order_log_channel();
        tx.reset();
        qmx::gui::run_order_logger(std::move(rx), argv[1]);
    }
    // Held before the window connects: its journal cannot write until this
    // lets go.
    sqlite3* holder = nullptr;
    if (sqlite3_open(argv[1], &holder) != SQLITE_OK ||
        sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::cerr << "cannot hold " << argv[1] << ": " << sqlite3_errmsg(holder) << "\n";
        return 1;
    }
    std::cout << "address " << tws.address() << std::endl;

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "release") {
            if (holder) {
                sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(holder);
                holder = nullptr;
            }
            std::cout << "released" << std::endl;
        } else if (line == "count") {
            std::cout << "count " << distinct_orders(argv[1]) << std::endl;
        } else {
            std::cout << "unknown " << line << std::endl;
        }
    }
    if (holder) sqlite3_close(holder);
    return 0;
}
