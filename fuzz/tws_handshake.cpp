// What TWS answers a new connection, served on 127.0.0.1 to the real TWS
// client: the version line (or a redirect), then whatever comes before the
// first valid order id. A handshake that fails answers a text made from the
// peer's bytes, which must be UTF-8 whatever those bytes are, and reach the
// page intact.
//
// Input: the bytes TWS sends after the client's greeting.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_checks.hpp"
#include "ibkr/tws/client.hpp"
#include "json/json_writer.hpp"
#include "loopback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qmx;
    using namespace std::chrono_literals;
    static const fuzz::Loopback loopback;
    std::string_view answer = fuzz::as_text(data, size);

    std::thread server([&] {
        int fd = ::accept(loopback.listener, nullptr, nullptr);
        if (fd < 0) return;
        fuzz::send_all(fd, answer.data(), answer.size());
        ::shutdown(fd, SHUT_WR);
        // Kept open until the client hangs up, so nothing it sent is reset.
        char buf[4096];
        while (fuzz::readable(fd, 5000) && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    });
    tws::ClientTimings timings;
    timings.connect = 2000ms;
    timings.handshake = 2000ms;
    timings.request = 2000ms;
    {
        auto client = tws::TwsClient::connect("127.0.0.1:" + std::to_string(loopback.port), 7, timings);
        if (!client) {
            const std::string text = client.error().display();
            fuzz::require(fuzz::is_utf8_text(text), "a handshake error text is not UTF-8", text);
            std::string page;
            JsonWriter(page).string(text);
            fuzz::require_page_json(page, "a handshake error text does not reach the page intact");
        }
    }
    server.join();
    return 0;
}
