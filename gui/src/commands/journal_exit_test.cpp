// Every way out of quillmex-cmd, with the journal held up at that moment:
// the program ends only once every order it saw is in orders.db.
#include "commands/journal_exit.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/command_test_support.hpp"
#include "commands/program_test_support.hpp"
#include "journal/journal_test_support.hpp"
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

TEST(ProgramExit, EveryWayOutWritesEveryOrderFirst) {
    auto exe = fs::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd";
    if (!fs::exists(exe)) GTEST_SKIP() << exe << " is not built";
    constexpr int orders = 300;
    fake_tws::FakeTwsScript script;
    script.accounts = {"DU111"};
    script.next_valid_id = 5'000;
    for (int i = 1; i <= orders; ++i) {
        fake_tws::FakeOrder o;
        o.order_id = i;
        o.perm_id = 10'000 + i;
        script.open_orders.push_back(fake_tws::open_order_message(o, script.server_version));
    }
    struct Way {
        const char* what;
        int signal;  // 0: the end of input
    };
    for (Way way : {Way{"end of input", 0}, Way{"SIGTERM", SIGTERM}, Way{"SIGINT", SIGINT}, Way{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(way.what);
        fake_tws::FakeTws tws(script);
        TestHooks dir;
        fs::create_directories(dir.dir / "quillmex");
        std::ofstream(dir.dir / "quillmex" / "config.toml")
            << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"" << tws.address()
            << "\"\nclient_id = 50\n\n[account]\nid = \"DU111\"\n";
        fs::path db = dir.dir / "quillmex" / "orders.db";
        {
            auto [tx, rx] = make_channel<OrderLogMessage>();
            tx.reset();
            run_order_logger(std::move(rx), db);  // the file and its table
        }
        // Another writer holds the database: the journal cannot write until it lets go.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        fs::path err = dir.dir / "stderr.txt";
        Program program(exe, dir.dir, err);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.call(1, "connect"), json::parse(R"({"id":1,"ok":null})"));
        ASSERT_TRUE(file_gets(err, "[order-logger] journal failing, its orders are kept and tried again: "))
            << text_of(err);
        if (way.signal)
            program.signal(way.signal);
        else
            program.end_input();
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        EXPECT_EQ(program.exit_status(3'000), 0) << text_of(err);
        EXPECT_EQ(distinct_orders(db), orders) << text_of(err);
        EXPECT_NE(text_of(err).find("[order-logger] journal recovered"), std::string::npos) << text_of(err);
    }
}

}  // namespace
}  // namespace qmx::gui
