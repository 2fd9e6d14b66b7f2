// The page's trading day through quillmex-cmd's core against the fake DXtrade
// server over loopback: what the server receives, what the page is answered
// and which events it gets.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <istream>
#include <ostream>
#include <streambuf>
#include <thread>

#include "commands/command_client.hpp"
#include "commands/command_test_support.hpp"
#include "commands/program_session_test_support.hpp"
#include "commands/program_test_support.hpp"
#include "config/credentials.hpp"

extern char** environ;

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

// Standard input that hands over lines as the test writes them.
class FedInput : public std::streambuf {
public:
    void feed(std::string text) {
        {
            std::lock_guard lock(mutex_);
            pending_ += text;
        }
        changed_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !pending_.empty() || closed_; });
        if (pending_.empty()) return traits_type::eof();
        current_ = std::exchange(pending_, std::string());
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_[0]);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;  // guarded by mutex_
    bool closed_ = false;  // guarded by mutex_
    std::string current_;  // the reading thread's own
};

// Standard output split into JSON lines as they are written.
class LineCollector : public std::streambuf {
public:
    std::vector<json> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool wait_for(const std::function<bool(const std::vector<json>&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(15), [&] { return done(lines_); });
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) put(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) put(s[i]);
        return n;
    }

private:
    void put(char c) {
        if (c != '\n') {
            partial_ += c;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            json line = json::parse(partial_, nullptr, false);
            lines_.push_back(line.is_discarded() ? json{{"unparsed", partial_}} : std::move(line));
        }
        partial_.clear();
        changed_.notify_all();
    }

    std::string partial_;  // the writing side's own: the client writes one line at a time
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> lines_;  // guarded by mutex_
};

// quillmex-cmd's core on its own thread, driven one request at a time.
class Client {
public:
    explicit Client(std::shared_ptr<GuiState> state) : in_(&input_), out_(&output_) {
        thread_ = std::thread([this, state] { rc_ = run_command_client(in_, out_, state); });
    }
    ~Client() { finish(); }

    // Writes a request line; answers its id.
    int send(std::string_view cmd, const json& args = json::object()) {
        int id = ++last_id_;
        input_.feed(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
        return id;
    }
    // The whole answer line of request `id`, or null when none came in time.
    json answer(int id) {
        json found;
        output_.wait_for([&](const std::vector<json>& lines) { return !(found = answer_in(lines, id)).is_null(); });
        return found;
    }
    bool answered(int id) { return !answer_in(output_.lines(), id).is_null(); }
    json call(std::string_view cmd, const json& args = json::object()) { return answer(send(cmd, args)); }
    // The events written so far from line `from` on.
    std::vector<json> events(std::size_t from = 0) {
        std::vector<json> out;
        auto lines = output_.lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].contains("event")) out.push_back(lines[i]);
        return out;
    }
    std::size_t mark() { return output_.lines().size(); }
    // Waits for an event from line `from` on that `match` accepts, and answers it.
    json wait_event(std::size_t from, const std::function<bool(const json&)>& match) {
        json found;
        output_.wait_for([&](const std::vector<json>& lines) {
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].contains("event") && match(lines[i])) found = lines[i];
            return !found.is_null();
        });
        return found;
    }
    int finish() {
        if (thread_.joinable()) {
            input_.close();
            thread_.join();
        }
        return rc_;
    }

private:
    static json answer_in(const std::vector<json>& lines, int id) {
        for (const auto& l : lines)
            if (l.contains("id") && l["id"] == id) return l;
        return json();
    }

    FedInput input_;
    LineCollector output_;
    std::istream in_;
    std::ostream out_;
    std::thread thread_;
    int rc_ = -1;
    int last_id_ = 0;
};

// What the trading commands reach on the server; each answers `answer` forever.
void serve_trading_routes(fake::FakeDxTrade& server, const std::string& answer = R"({"ok":true})") {
    for (const char* path : {"/api/prospectiveMetrics/orders/single", "/api/orders/single", "/api/positions/close",
                             "/api/orders/historyToOrders", "/api/shortlocate/issue", "/api/shortlocate/accept",
                             "/api/shortlocate/decline"})
        server.set_route("POST", path, fake::Reply::json(answer));
    server.set_route("DELETE", "/api/orders/cancel", fake::Reply::json(answer));
    server.set_route("PUT", "/api/instruments/subscribeInstrumentSymbols", fake::Reply::json("{}"));
    server.set_route("PUT", "/api/marketdata", fake::Reply::json("{}"));
}

// The request's JSON body without its random request id, which must be there.
json body_without_request_id(const fake::RecordedRequest& r) {
    json body = json::parse(r.body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << r.body;
    if (!body.is_object()) return body;
    EXPECT_TRUE(body.contains("requestId") && body["requestId"].is_string() &&
                !body["requestId"].get<std::string>().empty())
        << r.body;
    body.erase("requestId");
    return body;
}

bool has_state_with(const json& line, const std::function<bool(const json&)>& test) {
    return line["event"] == "state-update" && test(line["payload"]["state"]);
}

// A connected client over one fake server.
struct Connected {
    DxSession dx;
    std::unique_ptr<Client> client;

    explicit Connected(const std::vector<json>& accounts = {}) : dx(accounts) {
        serve_trading_routes(dx.server);
        client = std::make_unique<Client>(dx.state);
        auto answer = client->call("connect");
        EXPECT_EQ(answer, json::parse(R"({"id":1,"ok":null})"));
        EXPECT_TRUE(dx.server.wait_streams(1));
    }
    ~Connected() {
        EXPECT_EQ(client->call("disconnect")["ok"], nullptr);
        EXPECT_EQ(client->finish(), 0);
    }
    json call(std::string_view cmd, const json& args = json::object()) { return client->call(cmd, args); }
    void push(std::string frame) { dx.server.push(0, std::move(frame)); }
    std::vector<fake::RecordedRequest> sent(std::string_view method, std::string_view path) {
        return dx.server.requests_to(method, path);
    }
};

// Search: the broker's suggestions, its instrument details with the borrow status, nothing found, and the
// local look-up once the stream delivered instruments. Subscribe: both requests, the quotes reaching the
// page, and a refused subscription.
TEST(EndToEnd, SearchAndSubscribe) {
    Connected c;
    auto& server = c.dx.server;
    server.queue_route("GET", "/api/suggest/multiasset",
                       fake::Reply::json(R"({"root":{"suggests":[{"id":11,"name":"AAPL.X","description":"Other"},)"
                                         R"({"id":12,"name":"AAPL","description":"Apple Inc"}]}})"));
    EXPECT_EQ(c.call("search_symbol", {{"query", "aapl"}})["ok"],
              json::parse(R"({"symbol":"AAPL","description":"Apple Inc"})"));
    auto suggest = c.sent("GET", "/api/suggest/multiasset");
    ASSERT_EQ(suggest.size(), 1u);
    EXPECT_EQ(suggest[0].target,
              "/api/suggest/multiasset?text=AAPL&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");

    // The suggestion fails (404): the instrument details answer, with the borrow status.
    server.queue_route("GET", "/api/instruments/info",
                       fake::Reply::json(R"({"id":5,"symbol":"GME","description":"GameStop",)"
                                         R"("additionalFields":{"VELOCITY_EASY_TO_BORROW":"false"}})"));
    EXPECT_EQ(c.call("search_symbol", {{"query", "gme"}})["ok"],
              json::parse(R"({"symbol":"GME","description":"GameStop","borrow_status":"HTB"})"));
    auto info = c.sent("GET", "/api/instruments/info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].target, "/api/instruments/info?symbol=GME&timezoneOffset=-300&withExDividends=true");
    // Neither knows it: null, no error. The query goes out upper-cased in full, blank included.
    server.queue_route("GET", "/api/suggest/multiasset", fake::Reply::json("{}"));
    EXPECT_EQ(c.call("search_symbol", {{"query", "stra\u00dfe x"}}), json::parse(R"({"id":4,"ok":null})"));
    EXPECT_EQ(c.sent("GET", "/api/suggest/multiasset").back().query,
              "text=STRASSE%20X&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
    EXPECT_EQ(c.sent("GET", "/api/instruments/info").back().query,
              "symbol=STRASSE%20X&timezoneOffset=-300&withExDividends=true");

    // Instruments from the stream answer locally, by prefix, without a request.
    auto from = c.client->mark();
    c.push(fake::envelope_frame(
        "INSTRUMENTS", nullptr,
        json::parse(
            R"([{"id":7,"symbol":"MSFT","description":"Microsoft","additionalFields":{"EASY_TO_BORROW":"true"}}])")));
    ASSERT_FALSE(c.client
                     ->wait_event(from,
                                  [](const json& l) {
                                      return has_state_with(l, [](const json& s) { return !s["instruments"].empty(); });
                                  })
                     .is_null());
    auto asked = server.requests().size();
    EXPECT_EQ(c.call("search_symbol", {{"query", "ms"}})["ok"],
              json::parse(R"({"symbol":"MSFT","description":"Microsoft","borrow_status":"ETB"})"));
    EXPECT_EQ(server.requests().size(), asked);

    // Subscribe: the symbols as given, to both endpoints; the quotes reach the page.
    EXPECT_EQ(c.call("subscribe_quotes", {{"symbols", {"msft", "AAPL"}}})["ok"], nullptr);
    auto instruments = c.sent("PUT", "/api/instruments/subscribeInstrumentSymbols");
    auto quotes = c.sent("PUT", "/api/marketdata");
    ASSERT_EQ(instruments.size(), 1u);
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(json::parse(instruments[0].body), json::parse(R"({"instruments":["msft","AAPL"]})"));
    EXPECT_EQ(json::parse(quotes[0].body), json::parse(R"({"symbolsToAdd":["msft","AAPL"],"symbolsToRemove":[]})"));
    from = c.client->mark();
    c.push(fake::envelope_frame("QUOTE", nullptr,
                                json::parse(R"([{"symbol":"AAPL","bid":187.1,"ask":187.3,"markPrice":187.2}])")));
    auto priced = c.client->wait_event(from, [](const json& l) {
        return has_state_with(l, [](const json& s) { return s["prices"].contains("AAPL"); });
    });
    ASSERT_FALSE(priced.is_null());
    EXPECT_EQ(priced["payload"]["state"]["prices"]["AAPL"]["bid"], 187.1);
    EXPECT_EQ(priced["payload"]["state"]["prices"]["AAPL"]["ask"], 187.3);

    // A refused subscription reaches the user.
    server.queue_route("PUT", "/api/marketdata", fake::Reply::json("no data", 403));
    EXPECT_EQ(c.call("subscribe_quotes", {{"symbols", {"TSLA"}}})["err"],
              "Subscribe failed: HTTP error: HTTP 403 from " + server.base_url() + "/api/marketdata: no data");
}

// A search the server fails (refused, unauthorised, reset, garbled) is an
// error the page shows, never "no such symbol".
TEST(EndToEnd, AFailedSearchIsAnError) {
    Connected c;
    auto& server = c.dx.server;
    const std::string suggest_url =
        server.base_url() + "/api/suggest/multiasset?text=AAPL&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE";
    fake::Reply reset;
    reset.drop = true;
    struct Case {
        fake::Reply reply;
        std::string answer;  // the start of it
    };
    for (const Case& k : std::vector<Case>{
             {fake::Reply::text("down", 500),
              "Symbol search failed: HTTP error: HTTP 500 from " + suggest_url + ": down"},
             {fake::Reply::json("{}", 401), "Symbol search failed: HTTP error: HTTP 401 from " + suggest_url + ": {}"},
             {reset, "Symbol search failed: HTTP error: "},
             {fake::Reply::text("<html>busy</html>"), "Symbol search failed: IO error: Failed to read JSON: "},
         }) {
        server.queue_route("GET", "/api/suggest/multiasset", k.reply);
        auto answer = c.call("search_symbol", {{"query", "aapl"}});
        ASSERT_TRUE(answer.contains("err")) << answer;
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with(k.answer)) << answer;
    }
}

// A switch answered with a page in place of the API's answer is no switch:
// an error, no "Connected" for the new account, orders stay where they were.
TEST(EndToEnd, ASwitchAnsweredWithAPageIsNoSwitch) {
    Connected c({fake::account_json("ACC1", true), fake::account_json("ACC2", true)});
    auto from = c.client->mark();
    c.dx.server.queue_route("POST", "/api/accounts/switch", fake::Reply::text("<html>sign in</html>"));
    EXPECT_EQ(c.call("switch_account", {{"accountId", "ACC2"}})["err"],
              "Switch failed: HTTP error: Account switch outcome unknown: the server's answer is not JSON: "
              "<html>sign in</html>; check the selected account");
    for (const auto& e : c.client->events(from)) EXPECT_NE(e["event"], "connection-status") << e;
    EXPECT_TRUE(c.call("place_order",
                       {{"symbol", "AAPL"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}})
                    .contains("ok"));
    auto orders = c.sent("POST", "/api/orders/single");
    ASSERT_FALSE(orders.empty());
    EXPECT_EQ(json::parse(orders.back().body)["accountId"], "ACC1");
}

// Place (marked CLOSING against the held long position, with the instrument id), cancel, close half of the
// position, close by position code, and a refused order, each as the server receives it.
TEST(EndToEnd, PlaceCancelAndClose) {
    Connected c;
    auto from = c.client->mark();
    c.push(fake::envelope_frame("INSTRUMENTS", nullptr, json::parse(R"([{"id":7,"symbol":"AAPL"}])")));
    c.push(
        fake::envelope_frame("POSITIONS", "ACC1",
                             json::parse(R"([{"uid":"P1","accountId":"ACC1",)"
                                         R"("positionKey":{"instrumentId":7,"positionCode":"PC1"},"quantity":101}])")));
    ASSERT_FALSE(c.client
                     ->wait_event(from,
                                  [](const json& l) {
                                      return has_state_with(l, [](const json& s) {
                                          return s["positions"].size() == 1 && s["positions"][0]["quantity"] == 101;
                                      });
                                  })
                     .is_null());

    c.dx.server.queue_route("POST", "/api/orders/single", fake::Reply::json(R"({"orderId":"o-77"})"));
    auto placed = c.call("place_order", {{"symbol", "aapl"},
                                         {"side", "SELL"},
                                         {"orderType", "LIMIT"},
                                         {"quantity", 10},
                                         {"price", 187.25},
                                         {"tif", "DAY"}});
    EXPECT_EQ(placed["ok"], R"({"orderId":"o-77"})");
    auto pre_checks = c.sent("POST", "/api/prospectiveMetrics/orders/single");
    auto orders = c.sent("POST", "/api/orders/single");
    ASSERT_EQ(pre_checks.size(), 1u);
    ASSERT_EQ(orders.size(), 1u);
    // The session was told no default route, so the order names none.
    const json expected_order = json::parse(R"({"accountId":"ACC1",
        "legs":[{"instrumentId":7,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"aapl"}],
        "limitPrice":187.25,"orderSide":"SELL","orderType":"LIMIT","quantity":-10,"timeInForce":"DAY"})");
    EXPECT_EQ(body_without_request_id(orders[0]), expected_order);
    EXPECT_EQ(pre_checks[0].body, orders[0].body);

    EXPECT_EQ(c.call("cancel_order", {{"orderChainId", "chain 9"}})["ok"], R"({"ok":true})");
    auto cancels = c.sent("DELETE", "/api/orders/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].target, "/api/orders/cancel?accountId=ACC1&orderChainId=chain%209");

    // Half of 101 long: SELL 51 at market, closing, in the upper-cased symbol.
    EXPECT_EQ(c.call("close_symbol_position", {{"symbol", "aapl"}, {"fraction", 0.5}})["ok"], R"({"ok":true})");
    orders = c.sent("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(body_without_request_id(orders[1]), json::parse(R"({"accountId":"ACC1",
        "legs":[{"instrumentId":7,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],
        "orderSide":"SELL","orderType":"MARKET","quantity":-51,"timeInForce":"DAY"})"));

    EXPECT_EQ(c.call("close_position", {{"positionCode", "PC1"}, {"symbol", "AAPL"}})["ok"], R"({"ok":true})");
    auto closes = c.sent("POST", "/api/positions/close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(body_without_request_id(closes[0]),
              json::parse(R"({"positionKey":{"accountId":"ACC1","positionCode":"PC1","symbol":"AAPL"}})"));

    // A refused order: the broker's text reaches the page.
    c.dx.server.queue_route("POST", "/api/orders/single", fake::Reply::json("insufficient buying power", 400));
    auto refused = c.call(
        "place_order", {{"symbol", "AAPL"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}});
    EXPECT_EQ(refused["err"],
              "HTTP error: HTTP 400 from " + c.dx.server.base_url() + "/api/orders/single: insufficient buying power");
}

// Two hotkey orders at once: one the server holds does not hold up the other, and a disconnect meanwhile
// answers at once and leaves the held order to be answered when the server replies.
TEST(EndToEnd, OrdersInFlight) {
    Connected c;
    auto& server = c.dx.server;
    fake::Reply held = fake::Reply::json(R"({"orderId":"slow"})");
    held.hold = true;
    server.queue_route("POST", "/api/orders/single", held);
    const json order = {{"symbol", "AAPL"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}};
    int first = c.client->send("place_order", order);
    ASSERT_TRUE(server.wait_requests("POST", "/api/orders/single", 1));
    int second = c.client->send("place_order", order);
    EXPECT_EQ(c.client->answer(second)["ok"], R"({"ok":true})");
    EXPECT_FALSE(c.client->answered(first));

    auto from = c.client->mark();
    EXPECT_EQ(c.call("disconnect")["ok"], nullptr);
    EXPECT_EQ(c.client->events(from).at(0)["payload"],
              json::parse(R"({"connected":false,"account":null,"status":"Disconnected"})"));
    EXPECT_EQ(c.call("place_order", order)["err"], "Not connected");
    EXPECT_EQ(server.requests_to("POST", "/api/orders/single").size(), 2u);
    EXPECT_FALSE(c.client->answered(first));

    server.release_held();
    EXPECT_EQ(c.client->answer(first)["ok"], R"({"orderId":"slow"})");
}

// A live target is blocked before the server hears of it; a switch the server refuses answers
// "Switch failed: {}" and changes nothing (no event, no refresh, orders still for the old account);
// an accepted one tells the page, refreshes, and later orders go to the new account.
TEST(EndToEnd, SwitchAccount) {
    Connected c(
        {fake::account_json("ACC1", true), fake::account_json("ACC2", true), fake::account_json("LIVE1", false)});
    auto& server = c.dx.server;
    auto switches = [&] { return c.sent("POST", "/api/accounts/switch").size(); };
    auto histories = [&] { return c.sent("POST", "/api/orders/historyToOrders").size(); };
    auto order_account = [&] {
        auto answer = c.call(
            "place_order",
            {{"symbol", "AAPL"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}});
        EXPECT_TRUE(answer.contains("ok")) << answer;
        auto orders = c.sent("POST", "/api/orders/single");
        return orders.empty() ? json() : json::parse(orders.back().body)["accountId"];
    };
    const auto switched_before = switches();

    EXPECT_EQ(c.call("switch_account", {{"accountId", "LIVE1"}})["err"],
              "Blocked: LIVE1 is a live account (enable Allow Live Accounts in config)");
    EXPECT_EQ(switches(), switched_before);

    auto from = c.client->mark();
    const auto refreshed_before = histories();
    server.queue_route("POST", "/api/accounts/switch", fake::Reply::text("account locked", 403));
    EXPECT_EQ(c.call("switch_account", {{"accountId", "ACC2"}})["err"],
              "Switch failed: HTTP error: HTTP 403 from " + server.base_url() +
                  "/api/accounts/switch?accountId=ACC2: account locked");
    ASSERT_EQ(switches(), switched_before + 1);
    EXPECT_EQ(server.requests_to("POST", "/api/accounts/switch").back().target, "/api/accounts/switch?accountId=ACC2");
    EXPECT_EQ(histories(), refreshed_before);
    EXPECT_EQ(c.call("get_state")["ok"]["account"], "ACC1");
    EXPECT_EQ(order_account(), "ACC1");
    for (const auto& e : c.client->events(from)) EXPECT_NE(e["event"], "connection-status") << e;

    from = c.client->mark();
    EXPECT_EQ(c.call("switch_account", {{"accountId", "ACC2"}})["ok"], nullptr);
    EXPECT_EQ(switches(), switched_before + 2);
    auto events = c.client->events(from);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], json::parse(R"({"event":"connection-status",
                                         "payload":{"connected":true,"account":"ACC2","status":"Connected"}})"));
    EXPECT_EQ(histories(), refreshed_before + 1);
    EXPECT_EQ(order_account(), "ACC2");
    // The picture names the old account until the stream confirms the switch.
    EXPECT_EQ(c.call("get_state")["ok"]["account"], "ACC1");
    from = c.client->mark();
    c.push(fake::envelope_frame("ACCOUNT_SWITCHED", nullptr, {{"accountId", "ACC2"}}));
    ASSERT_FALSE(c.client
                     ->wait_event(from,
                                  [](const json& l) {
                                      return has_state_with(
                                          l, [](const json& s) { return s["current_account"]["id"] == "ACC2"; });
                                  })
                     .is_null());
    EXPECT_EQ(c.call("get_state")["ok"]["account"], "ACC2");
    EXPECT_TRUE(c.call("cancel_order", {{"orderChainId", "c-1"}}).contains("ok"));
    EXPECT_EQ(c.sent("DELETE", "/api/orders/cancel").back().target,
              "/api/orders/cancel?accountId=ACC2&orderChainId=c-1");
}

// Destinations from the stream, a locate requested for the session's account, its offer relayed to the
// page, accepted; another declined; a refused decline answered with the session's text.
TEST(EndToEnd, ShortLocates) {
    Connected c;
    auto from = c.client->mark();
    c.push(fake::destinations_frame({"LOC1", "LOC2"}));
    auto listed = c.client->wait_event(from, [](const json& l) { return l["event"] == "short-locate-destinations"; });
    EXPECT_EQ(listed["payload"], json::parse(R"(["LOC1","LOC2"])")) << listed;
    // The pump relays the list before it applies it: poll, bounded, for the applied list.
    json held;
    for (int i = 0; i < 400 && held != json::parse(R"(["LOC1","LOC2"])"); ++i) {
        held = c.call("get_short_locate_destinations")["ok"];
        if (held.empty()) usleep(5'000);
    }
    EXPECT_EQ(held, json::parse(R"(["LOC1","LOC2"])"));

    EXPECT_EQ(c.call("request_short_locate", {{"symbol", "gme"}, {"quantity", 300}, {"destination", "LOC1"}})["ok"],
              nullptr);
    auto issued = c.sent("POST", "/api/shortlocate/issue");
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].target, "/api/shortlocate/issue?accountId=ACC1&symbol=GME&quantity=300");
    EXPECT_EQ(issued[0].body, "");

    from = c.client->mark();
    c.push(fake::envelope_frame("SHORT_LOCATE_ORDER", "ACC1", json::parse(R"([{"orderId":8,
        "state":"LOCATE_OFFER_RECEIVED","symbol":"GME","requestedQuantity":300,"provider":"LOC1",
        "offerQuantity":300,"offerPrice":0.02,"totalPrice":6.0,"expiresIn":1700000000000,"createdTime":86400000}])")));
    auto offer = c.client->wait_event(from, [](const json& l) { return l["event"] == "short-locate-update"; });
    ASSERT_FALSE(offer.is_null());
    EXPECT_EQ(offer["payload"]["id"], "8");
    EXPECT_EQ(offer["payload"]["symbol"], "GME");
    EXPECT_EQ(offer["payload"]["destination"], "LOC1");
    EXPECT_EQ(offer["payload"]["quote"]["availableQuantity"], 300);
    EXPECT_EQ(offer["payload"]["quote"]["totalCost"], 6.0);

    EXPECT_EQ(c.call("accept_short_locate", {{"locateId", "8"}})["ok"], nullptr);
    EXPECT_EQ(c.call("decline_short_locate", {{"locateId", "Loc-9"}})["ok"], nullptr);
    auto accepted = c.sent("POST", "/api/shortlocate/accept");
    auto declined = c.sent("POST", "/api/shortlocate/decline");
    ASSERT_EQ(accepted.size(), 1u);
    ASSERT_EQ(declined.size(), 1u);
    EXPECT_EQ(accepted[0].target, "/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=8");
    EXPECT_EQ(declined[0].target, "/api/shortlocate/decline?accountId=ACC1&locateId=Loc-9");

    c.dx.server.queue_route("POST", "/api/shortlocate/decline", fake::Reply::json("gone", 410));
    EXPECT_EQ(c.call("decline_short_locate", {{"locateId", "10"}})["err"],
              "HTTP error: Short locate decline failed: " + c.dx.server.base_url() +
                  "/api/shortlocate/decline?accountId=ACC1&locateId=10: status code 410");
}

// The program as shipped: settings from its folder, the login from the keyring, connect, an order, and
// its end once the input ends.
TEST(EndToEnd, TheProgramOverPipes) {
    auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built";
    fake::FakeDxTrade server;
    serve_program_session(server);
    serve_trading_routes(server);
    TestHooks dir;
    std::filesystem::create_directories(dir.dir / "quillmex");
    std::ofstream(dir.dir / "quillmex" / "config.toml") << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \""
                                                        << server.base_url() << "\"\n\n[account]\nid = \"ACC1\"\n";
    ASSERT_TRUE(save_credentials("trader-e2e", "pw-e2e"));

    Program program(exe, dir.dir);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.call(1, "connect"), json::parse(R"({"id":1,"ok":null})"));
    auto logins = server.requests_to("POST", "/api/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(json::parse(logins[0].body)["username"], "trader-e2e");
    EXPECT_EQ(program.call(2, "get_state")["ok"]["account"], "ACC1");
    EXPECT_EQ(program.call(3, "place_order",
                           {{"symbol", "AAPL"},
                            {"side", "BUY"},
                            {"orderType", "LIMIT"},
                            {"quantity", 5},
                            {"price", 1.25},
                            {"tif", "GTC"}})["ok"],
              R"({"ok":true})");
    auto orders = server.requests_to("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(body_without_request_id(orders[0]), json::parse(R"({"accountId":"ACC1",
        "legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],
        "limitPrice":1.25,"orderSide":"BUY","orderType":"LIMIT","quantity":5,"timeInForce":"GTC"})"));
    EXPECT_EQ(program.lines.front(), json::parse(R"({"event":"connection-status",
        "payload":{"connected":true,"account":"ACC1","status":"Connected"}})"));

    // The last request and its answer, then the end of input ends the program.
    EXPECT_EQ(program.call(4, "disconnect")["ok"], nullptr);
    program.end_input();
    EXPECT_TRUE(program.read_until([](const json&) { return false; }).is_null());
    EXPECT_EQ(program.exit_status(), 0);
}

// A flood of commands through the program while it answers them from other threads: every command gets
// exactly one answer line, and every line it prints is a whole JSON object.
TEST(EndToEnd, AFloodThroughTheProgramGetsOneAnswerEach) {
    auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built";
    TestHooks dir;
    constexpr int COMMANDS = 3'000;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Program program(exe, dir.dir);
        ASSERT_TRUE(program.started());
        std::string input;
        for (int id = 1; id <= COMMANDS; ++id) input += json{{"id", id}, {"cmd", "get_state"}}.dump() + "\n";
        std::thread writer([&] {
            program.write_all(input);
            program.end_input();
        });
        program.read_until([](const json&) { return false; });  // to the end of its output
        writer.join();
        EXPECT_EQ(program.exit_status(), 0);
        std::map<int, int> answers;
        int broken = 0;
        for (const auto& l : program.lines) {
            if (!l.is_object() || !l.contains("id") || !l["id"].is_number_integer()) {
                ++broken;
                continue;
            }
            ++answers[l["id"].get<int>()];
        }
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(answers.size(), static_cast<std::size_t>(COMMANDS));
        int twice = 0;
        for (const auto& [id, n] : answers) twice += n != 1;
        EXPECT_EQ(twice, 0);
    }
}

}  // namespace
}  // namespace qmx::gui
