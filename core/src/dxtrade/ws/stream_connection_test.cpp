// Opening the stream, the initial synchronisation and the reader thread,
// against the fake server over loopback.
#include <deque>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/ws/connection.hpp"
#include "dxtrade/ws/reader.hpp"
#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using namespace qmx::fake;

StreamSettings fast() { return StreamSettings{test::fast_timings(), {}}; }

std::string accounts(std::string_view id) { return accounts_frame(account_json(id, true), {account_json(id, true)}); }

TEST(StreamUrl, BuiltFromTheBaseUrl) {
    EXPECT_EQ(stream_url("https://trade.example.com:8443/dx"),
              "wss://trade.example.com:8443/dx/client/connector?X-Atmosphere-tracking-id=0" +
                  std::string(WS_CONNECTOR_QUERY));
    EXPECT_EQ(stream_url("http://h").substr(0, 5), "ws://");
    EXPECT_EQ(WS_CONNECTOR_QUERY.size(), 215u);
    EXPECT_EQ(stream_host_header("https://trade.example.com:8443/dx"), "trade.example.com:8443");
    EXPECT_EQ(stream_host_header("h:1/x"), "h:1");
}

// The handshake carries exactly the seven headers in order, and the first
// ACCOUNTS message ends the first window; what follows within the second
// window is still applied.
TEST(WsConnect, HandshakeAndInitialSynchronisation) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)), StreamAction::send(accounts("ACC1")),
                                StreamAction::wait(50ms), StreamAction::send(tracking_frame(TRACKING_ID_2)),
                                StreamAction::send(destinations_frame({"LOC1", "LOC2"}))});
    auto c = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(c.has_value()) << c.error().display();

    EXPECT_EQ(c->tracking_id, TRACKING_ID_1);  // a later id does not replace it after ACCOUNTS
    EXPECT_TRUE(c->state.connected);
    EXPECT_EQ(c->state.status, "Connected");
    EXPECT_EQ(c->state.current_account_id(), "ACC1");
    EXPECT_THAT(c->state.short_locate_destinations, ElementsAre("LOC1", "LOC2"));

    StreamRecord s = server.stream(0);
    EXPECT_THAT(s.handshake.header_names(), ElementsAre("Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                                        "Sec-WebSocket-Key", "Cookie", "Origin"));
    EXPECT_EQ(s.handshake.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(s.handshake.header("Cookie"), "");
    EXPECT_EQ(s.handshake.header("Origin"), server.base_url());
    EXPECT_EQ(s.handshake.header("Sec-WebSocket-Key")->size(), 24u);
    EXPECT_EQ(s.handshake.target, "/client/connector?X-Atmosphere-tracking-id=0" + std::string(WS_CONNECTOR_QUERY));
}

// A close as the very first message still yields a connected, empty picture.
TEST(WsConnect, EarlyCloseEndsTheSynchronisation) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::close()});
    auto c = ws_connect(server.base_url(), "SID=1", fast());
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->state.connected);
    EXPECT_FALSE(c->state.current_account);
    EXPECT_EQ(c->tracking_id, "");
    EXPECT_EQ(server.stream(0).handshake.header("Cookie"), "SID=1");
}

TEST(WsConnect, FollowsAtMostThreeRedirects) {
    FakeDxTrade server;
    server.add_stream_path("/moved/connector");
    server.queue_route("GET", "/client/connector", Reply::redirect(302, "/moved/connector"));
    server.queue_stream_script({StreamAction::close()});
    auto ok = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(ok.has_value()) << ok.error().display();
    EXPECT_EQ(server.stream(0).handshake.path, "/moved/connector");

    for (int i = 0; i < 4; ++i)
        server.queue_route("GET", "/client/connector", Reply::redirect(302, "/client/connector"));
    auto too_many = ws_connect(server.base_url(), "", fast());
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().kind, CoreError::Kind::WebSocket);

    server.queue_route("GET", "/client/connector", Reply::text("no", 403));
    auto refused = ws_connect(server.base_url(), "", fast());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CoreError::Kind::WebSocket);
    EXPECT_NE(refused.error().text.find("403"), std::string::npos);
}

TEST(WsConnect, RefusesHeaderValuesWithLineBreaks) {
    FakeDxTrade server;
    auto c = ws_connect(server.base_url(), "a=1\r\nX-Evil: 1", fast());
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().text, "Failed to build WS request: invalid header value for Cookie");
    EXPECT_EQ(server.stream_count(), 0u);
}

std::vector<BrokerEvent> drain_events(Receiver<BrokerEvent>& rx, size_t count) {
    std::vector<BrokerEvent> out;
    while (out.size() < count) {
        std::optional<BrokerEvent> e;
        if (rx.recv_for(5s, e) != RecvStatus::Value) break;
        if (!std::holds_alternative<event::Heartbeat>(*e)) out.push_back(std::move(*e));
    }
    return out;
}

// Pushed frames become events in order; a quiet stream gives heartbeats; a
// close from the server ends the thread and closes the channel.
TEST(EventReader, ForwardsEventsHeartbeatsAndEndsOnServerClose) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)), StreamAction::send(accounts("A1"))});
    auto c = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(c.has_value());
    EventStarter start = make_event_starter(std::move(c->stream), 50ms);
    auto reader = start();
    ASSERT_TRUE(reader.has_value());

    std::optional<BrokerEvent> first;
    ASSERT_EQ(reader->events.recv_for(5s, first), RecvStatus::Value);
    EXPECT_TRUE(std::holds_alternative<event::Heartbeat>(*first));

    server.push(0, tracking_frame(TRACKING_ID_2));  // no event
    server.push(0, envelope_frame("ACCOUNT_SWITCHED", nullptr, {{"accountId", "A2"}}));
    server.push(0, destinations_frame({"X"}));
    auto events = drain_events(reader->events, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<event::ShortLocateDestinations>(events[1]));

    server.close_stream(0);
    std::optional<BrokerEvent> e;
    RecvStatus status;
    while ((status = reader->events.recv_for(5s, e)) == RecvStatus::Value) {
    }
    EXPECT_EQ(status, RecvStatus::Closed);
    reader->thread.join();
    EXPECT_EQ(server.stream(0).end, StreamEnd::ServerClosed);
}

// A frame's events are handed over as one piece: the receiver never finds
// part of a burst, so the page is never shown half of one.
TEST(EventReader, HandsOverAFramesEventsAsOnePiece) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)), StreamAction::send(accounts("A1"))});
    auto c = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(c.has_value());
    auto reader = start_event_reader(std::move(c->stream), 10s);  // no heartbeat comes in between
    ASSERT_TRUE(reader.has_value());
    constexpr int QUOTES = 5'000;
    nlohmann::json body = nlohmann::json::array();
    for (int i = 0; i < QUOTES; ++i)
        body.push_back({{"symbol", std::string("S").append(std::to_string(i))}, {"bid", 1.5 + i}});
    server.push(0, envelope_frame("QUOTE", nullptr, body));

    std::deque<BrokerEvent> got;
    ASSERT_EQ(reader->events.recv_all_for(5s, got), RecvStatus::Value);
    ASSERT_EQ(got.size(), static_cast<size_t>(QUOTES));
    EXPECT_EQ(std::get<event::PriceUpdate>(got.back()).quote.symbol, "S4999");
    server.close_stream(0);
    reader->thread.join();
}

// Nobody receiving any more ends the thread even while the server keeps
// sending frames that produce no event.
TEST(EventReader, EndsWhenTheReceiverIsGoneDespiteEventlessFrames) {
    FakeDxTrade server;
    StreamScript spam;
    for (int i = 0; i < 2000; ++i) {
        spam.push_back(StreamAction::send(tracking_frame(TRACKING_ID_2)));
        spam.push_back(StreamAction::wait(5ms));
    }
    server.queue_stream_script({StreamAction::close()});
    server.queue_stream_script(spam);
    ASSERT_TRUE(ws_connect(server.base_url(), "", fast()).has_value());  // uses the first script
    auto c = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(c.has_value());
    auto reader = start_event_reader(std::move(c->stream), 10s);  // no heartbeat would come in time
    ASSERT_TRUE(reader.has_value());
    reader->events.reset();
    // The spam runs for more than 10 s; the reader must not wait for its end.
    EXPECT_TRUE(server.wait_stream_end(1, 3000ms));
    reader->thread.join();
    EXPECT_EQ(server.stream(1).end, StreamEnd::ClientClosed);
}

// A starter dropped uncalled closes the TCP connection without a close message.
TEST(EventReader, StarterDroppedUncalledDropsTheConnection) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(accounts("A1"))});
    auto c = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(c.has_value());
    { EventStarter start = make_event_starter(std::move(c->stream), 50ms); }
    ASSERT_TRUE(server.wait_stream_end(0));
    EXPECT_EQ(server.stream(0).end, StreamEnd::ClientDropped);
}

// Keep-alive timings short enough for a test; the sync ends right after ACCOUNTS.
StreamSettings pinging(std::chrono::milliseconds ping_after, std::chrono::milliseconds lost_after) {
    StreamSettings s = fast();
    s.timings.stream_ping_after = ping_after;
    s.timings.stream_lost_after = lost_after;
    s.timings.sync_second_window = 0ms;
    return s;
}

// A half-open link: the server sends nothing more and answers no ping. The
// reader keeps its heartbeats while it waits, then ends, closing the channel.
TEST(EventReader, AStreamThatAnswersNothingIsLost) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)), StreamAction::send(accounts("A1"))},
                               ClientFrames::Ignored);
    auto c = ws_connect(server.base_url(), "", pinging(100ms, 1000ms));
    ASSERT_TRUE(c.has_value());
    auto reader = start_event_reader(std::move(c->stream), 100ms);
    ASSERT_TRUE(reader.has_value());
    server.push(0, destinations_frame({"X"}));  // frames still arrive; only the answers are missing

    size_t heartbeats = 0;
    bool saw_event = false;
    std::optional<BrokerEvent> e;
    RecvStatus status;
    for (int i = 0; i < 200 && (status = reader->events.recv_for(100ms, e)) != RecvStatus::Closed; ++i) {
        if (status != RecvStatus::Value) continue;
        heartbeats += std::holds_alternative<event::Heartbeat>(*e);
        saw_event |= std::holds_alternative<event::ShortLocateDestinations>(*e);
    }
    EXPECT_EQ(status, RecvStatus::Closed);
    EXPECT_TRUE(saw_event);
    EXPECT_GT(heartbeats, 0u);
    reader->thread.join();
}

// A quiet server that answers the pings keeps the stream: well past the lost
// time it still delivers what it pushes.
TEST(EventReader, AQuietStreamThatAnswersPingsStaysUp) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)), StreamAction::send(accounts("A1"))});
    // Lost after 2 s: a pong late by well over a second on a loaded machine
    // still counts.
    auto c = ws_connect(server.base_url(), "", pinging(50ms, 2000ms));
    ASSERT_TRUE(c.has_value());
    auto reader = start_event_reader(std::move(c->stream), 100ms);
    ASSERT_TRUE(reader.has_value());
    ASSERT_TRUE(server.wait_client_pings(0, 100, 60s));  // at least 5 s of pings, two and a half lost times
    server.push(0, destinations_frame({"X"}));
    auto events = drain_events(reader->events, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::ShortLocateDestinations>(events[0]));
    EXPECT_EQ(server.stream(0).end, StreamEnd::Open);
    reader->events.reset();
    reader->thread.join();
}

// A read that sent a ping and went idle, then a pause longer than the lost
// time (as between the steps of a connect): the pause is the client's, not
// the server's silence. A server that answered, and pushed meanwhile, is
// read; one that answers nothing is still given its wait inside the reads.
TEST(StreamSocket, APauseBetweenReadsIsNotTheServersSilence) {
    struct Case {
        const char* name;
        bool tls;
        ClientFrames client_frames;
    };
    for (const Case& k :
         {Case{"answers", false, ClientFrames::Read}, Case{"answers over TLS", true, ClientFrames::Read},
          Case{"answers nothing", false, ClientFrames::Ignored}}) {
        SCOPED_TRACE(k.name);
        FakeDxTrade server(FakeServerOptions{.tls = k.tls});
        server.queue_stream_script({StreamAction::send(accounts("A1"))}, k.client_frames);
        StreamSettings settings = pinging(100ms, 1000ms);
        if (k.tls) settings.ca_file = server.certificate_file();
        auto c = ws_connect(server.base_url(), "", settings);
        ASSERT_TRUE(c.has_value()) << c.error().display();
        StreamSocket& socket = *c->stream.socket;

        std::this_thread::sleep_for(200ms);
        socket.set_read_timeout(0ms);
        EXPECT_EQ(socket.read().kind, StreamRead::Kind::Idle);  // sends the ping
        const bool answers = k.client_frames == ClientFrames::Read;
        if (answers) {
            ASSERT_TRUE(server.wait_client_pings(0, 1));
            server.push(0, destinations_frame({"X"}));
        }
        std::this_thread::sleep_for(1500ms);

        socket.set_read_timeout(answers ? 5s : 200ms);
        StreamRead after = socket.read();
        EXPECT_EQ(after.kind, answers ? StreamRead::Kind::Text : StreamRead::Kind::Idle) << after.error;
        if (!answers) {
            socket.set_read_timeout(10s);
            StreamRead lost = socket.read();
            EXPECT_EQ(lost.kind, StreamRead::Kind::Failed);
            EXPECT_EQ(lost.error, "no frame and no pong from the server for 1000 ms");
        }
    }
}

TEST(WriteUserSettings, SendsOneCompactTextMessage) {
    FakeDxTrade server;
    server.queue_stream_script({StreamAction::send(accounts("A1"))});
    auto c = ws_connect(server.base_url(), "", fast());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(write_user_settings(c->stream, {{"K", "V"}}).has_value());
    ASSERT_TRUE(server.wait_client_texts(0, 1));
    EXPECT_EQ(server.stream(0).client_texts[0], R"({"body":{"settings":{"K":"V"}},"type":"SAVE_USER_SETTINGS"})");
}

}  // namespace
}  // namespace qmx
