/*
 * Opens the broker's stream and reads it for a while, so the caller gets a connection together
 * with a first account state. ws_connect builds the request from the base URL, opens the socket
 * and runs sync_window once or twice, which splits frames and applies their messages to the state.
 * A sync that ends without accounts, or on a closed stream, is not an error: the result is still
 * returned and marked connected.
 */
#include "dxtrade/ws/connection.hpp"

#include "base/try_assign.hpp"
#include "dxtrade/ws/broker_events.hpp"
#include "dxtrade/ws/user_settings_message.hpp"

namespace qmx {

namespace {

using Clock = std::chrono::steady_clock;

// The search resumes behind the inserted text, so a replacement is not itself searched again.
// `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != text.npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

enum class SyncEnd { Accounts, Stop, Deadline };

// Reads and applies frames until the deadline (checked before every read).
SyncEnd sync_window(WsConnected& c, Clock::time_point deadline, bool stop_at_accounts, bool tracking_replaces) {
    while (Clock::now() <= deadline) {
        // The deadline does not interrupt a read, so a window can overrun by as long as one read
        // blocks; ws_connect therefore sets the read timeout before the first window.
        StreamRead r = c.stream.socket->read();
        switch (r.kind) {
            case StreamRead::Kind::Text: {
                ParsedFrame frame = c.stream.splitter.parse_frame(r.text);
                // With tracking_replaces the newest id wins; without it an id is taken only while
                // none is known, so the second window cannot replace one from the first.
                if (frame.tracking_id && (tracking_replaces || c.tracking_id.empty()))
                    c.tracking_id = std::move(*frame.tracking_id);
                bool saw_accounts = false;
                for (WsMessage& m : frame.messages) {
                    // Noted before the message is moved away. The return waits until the whole
                    // frame is applied, so messages behind the accounts in the same frame are not
                    // lost.
                    saw_accounts |= std::holds_alternative<wsmsg::Accounts>(m);
                    apply_ws_message(c.state, std::move(m));
                }
                if (saw_accounts && stop_at_accounts) return SyncEnd::Accounts;
                break;
            }
            case StreamRead::Kind::Close:
            case StreamRead::Kind::Failed: return SyncEnd::Stop;
            case StreamRead::Kind::Other:
            case StreamRead::Kind::Idle: break;
        }
    }
    return SyncEnd::Deadline;
}

}  // namespace

// The path is appended as it stands, so a base URL ending in "/" would give a double slash.
std::string stream_url(std::string_view base_url) {
    std::string url = replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
    return url + "/client/connector?X-Atmosphere-tracking-id=0" + std::string(WS_CONNECTOR_QUERY);
}

// Keeps a port and drops the path: "host:8443/x" gives "host:8443", with or without a scheme in
// front.
std::string stream_host_header(std::string_view base_url) {
    std::string_view rest = base_url;
    if (auto sep = rest.find("://"); sep != rest.npos) {
        rest.remove_prefix(sep + 3);
        rest = rest.substr(0, rest.find("://"));
    }
    return std::string(rest.substr(0, rest.find('/')));
}

void set_read_timeout(StreamConnection& stream, std::chrono::nanoseconds timeout) {
    stream.socket->set_read_timeout(timeout);
}

void apply_ws_message(AppState& state, WsMessage message) {
    for (BrokerEvent& e : to_broker_events(std::move(message))) state.apply_update(std::move(e));
}

Result<void> write_user_settings(StreamConnection& stream, const TextMap& settings) {
    std::string text = user_settings_message(settings);
    log_user_settings_write(text);
    return stream.socket->write_text(text);
}

Result<WsConnected> ws_connect(std::string_view base_url, std::string_view cookie_header,
                               const StreamSettings& settings) {
    StreamOpenRequest request;
    request.url = stream_url(base_url);
    request.host_header = stream_host_header(base_url);
    request.extra_headers = {{"Cookie", std::string(cookie_header)}, {"Origin", std::string(base_url)}};
    request.handshake_timeout = settings.timings.ws_handshake_timeout;
    request.close_timeout = settings.timings.close_timeout;
    request.ping_after = settings.timings.stream_ping_after;
    request.lost_after = settings.timings.stream_lost_after;
    request.ca_file = settings.ca_file;
    std::unique_ptr<StreamSocket> socket;
    QMX_TRY_ASSIGN(socket, StreamSocket::open(request));

    // The splitter stays with its socket: it may hold the start of an unfinished message, which
    // later reads must complete.
    WsConnected c{AppState{}, {}, StreamConnection{std::move(socket), FrameSplitter{}}};
    const DxTradeTimings& t = settings.timings;
    set_read_timeout(c.stream, t.sync_read_timeout);
    SyncEnd end = sync_window(c, Clock::now() + t.sync_first_window, true, true);
    // Only accounts earn a second window, timed from now and not from the start of the first;
    // after a stop or a missed deadline there is no further read.
    if (end == SyncEnd::Accounts) sync_window(c, Clock::now() + t.sync_second_window, false, false);
    c.state.connected = true;
    c.state.status = "Connected";
    return c;
}

}  // namespace qmx
