// A DXtrade session for quillmex-cmd on the fake server, as the program
// meets it at its production timings.
#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"

namespace qmx::gui::testing {

// The login and a stream that opens ACC1 as a paper account on `server`.
// The program waits as in production; a stream that keeps talking ends its
// synchronisation windows early.
inline void serve_program_session(fake::FakeDxTrade& server) {
    server.add_stream_path("/client/connector");
    fake::serve_login(server);
    auto account = fake::account_json("ACC1", true);
    auto script = fake::stream_with_accounts(fake::TRACKING_ID_1, account, {account});
    script.push_back(
        fake::StreamAction::send(fake::user_settings_frame({{"DEFAULT_ORDER_ROUTE_ACC1 STOCK", "SMART"}})));
    for (int i = 0; i < 40; ++i) {
        script.push_back(fake::StreamAction::wait(std::chrono::milliseconds(250)));
        script.push_back(fake::StreamAction::send(fake::envelope_frame("QUOTE", nullptr, nlohmann::json::array())));
    }
    server.queue_stream_script(std::move(script));
}

}  // namespace qmx::gui::testing
