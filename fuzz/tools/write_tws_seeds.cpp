// Writes the TWS fuzz target's seeds into the folder given: the fake TWS
// server's own messages (the ones the client tests are run against), one
// seed per server version with every kind of answer, whole and in small
// chunks. Run by hand when the fake's messages change.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fake_tws/fake_messages.hpp"

namespace {

using namespace qmx::fake_tws;

// Only the builders that take a version vary between seeds; the literal field lists and the other
// messages are the same bytes for each one.
std::string all_answers(int version) {
    FakeOrder order;
    // Copied before the changes below, so the two orders differ only in id, type, limit price and
    // side.
    FakeOrder market = order;
    market.order_id = 2;
    market.order_type = "MKT";
    market.limit_price = "";
    market.action = "SELL";
    FakeStatus status;
    status.status = "Filled";
    status.filled = "100";
    status.remaining = "0";
    FakeDescription described;
    described.derivative_types = {"OPT", "WAR"};
    described.description = "APPLE INC";
    FakeDetails details;
    details.long_name = "SOCI\\u00c9T\\u00c9 G\\u00e9n\\u00e9rale";
    details.multiplier = "100";
    // The second error text mixes an escaped letter, a raw two-byte UTF-8 letter and a lone 0xFF,
    // which can never occur in UTF-8. The last profit message covers a huge number, an empty one
    // and "nan".
    std::vector<Fields> messages = {
        {"15", "1", "DU111,DU222,"},
        {"9", "1", "7"},
        {"49", "1", "1700000000"},
        error_message(-1, 2104, "Market data farm connection is OK:usfarm", version),
        error_message(1, 201, "Order rejected - reason:\\u00c9chec \xC3\xA9 \xFF", version),
        error_message(1000000000, 200, "No security definition has been found", version),
        open_order_message(order, version),
        open_order_message(market, version),
        order_status_message(status),
        {"53", "1"},
        execution_message(1, order, "100", "150.25"),
        commission_message(),
        position_message(FakePosition{}),
        {"62", "1"},
        summary_message(0, FakeSummaryRow{.tag = "NetLiquidation", .value = "100000.5"}),
        summary_message(0, FakeSummaryRow{.tag = "BuyingPower", .value = "1.7976931348623157E308"}),
        {"64", "1", "0"},
        symbol_samples_message(0, {described, FakeDescription{.symbol = "AAPL.B"}}, version),
        contract_data_message(0, details, version),
        {"52", "1", "0"},
        pnl_message(0, FakePnl{}),
        pnl_message(0, FakePnl{.daily = MAX_DOUBLE_JAVA, .unrealized = "", .realized = "nan"}),
    };
    std::string bytes;
    for (const auto& m : messages) bytes += frame(m);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is accepted; otherwise nothing is written and the exit code is 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    // Indexes into the target's version list: 145, 153, 164, 176, 177.
    const std::vector<std::pair<int, int>> versions = {{0, 145}, {3, 153}, {7, 164}, {11, 176}, {12, 177}};
    for (const auto& [index, version] : versions) {
        // Chunk 0 feeds the stream whole; 7 feeds it seven bytes at a time, so frames arrive in
        // pieces. Five versions by two sizes give ten files.
        for (unsigned char chunk : {0, 7}) {
            std::string seed;
            // These two bytes are the header the target strips off: index 3 picks 153 from its
            // list. An entry inserted there ahead of these indexes would pair the bytes with
            // another version's layout, so both lists must change together.
            seed += static_cast<char>(index);
            seed += static_cast<char>(chunk);
            seed += all_answers(version);
            auto name = "v" + std::to_string(version) + (chunk ? "-chunked" : "-whole");
            std::ofstream(folder / name, std::ios::binary) << seed;
        }
    }
    return 0;
}
