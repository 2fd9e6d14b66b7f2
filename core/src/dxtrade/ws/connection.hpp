// Opening the DXtrade stream for a logged-in session and building the first
// account picture from what the server pushes in its first seconds.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/core_error.hpp"
#include "dxtrade/timings.hpp"
#include "dxtrade/ws/frame_splitter.hpp"
#include "dxtrade/ws/stream_socket.hpp"
#include "dxtrade/ws/ws_message.hpp"
#include "model/app_state.hpp"
#include "model/text_map.hpp"

namespace qmx {

inline constexpr std::string_view WS_CONNECTOR_QUERY =
    "&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

// The stream socket and the splitter that keeps its unfinished messages:
// they travel together from ws_connect to the reader thread.
struct StreamConnection {
    std::unique_ptr<StreamSocket> socket;
    FrameSplitter splitter;
};

struct WsConnected {
    AppState state;
    std::string tracking_id;  // empty when the stream sent none
    StreamConnection stream;
};

struct StreamSettings {
    DxTradeTimings timings;
    std::string ca_file;  // PEM trust anchors used instead of the system's (tests)
};

// "wss://host/client/connector?X-Atmosphere-tracking-id=0..." for "https://host".
std::string stream_url(std::string_view base_url);
// The host and port of the base URL, as the Host header carries them.
std::string stream_host_header(std::string_view base_url);

Result<WsConnected> ws_connect(std::string_view base_url, std::string_view cookie_header,
                               const StreamSettings& settings);

void set_read_timeout(StreamConnection& stream, std::chrono::nanoseconds timeout);

// Converts one message into its broker events and applies them in order.
void apply_ws_message(AppState& state, WsMessage message);

// One SAVE_USER_SETTINGS text message on the stream.
Result<void> write_user_settings(StreamConnection& stream, const TextMap& settings);

}  // namespace qmx
