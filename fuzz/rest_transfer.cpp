// A whole REST answer as the DXtrade server might send it (status line,
// headers with Set-Cookie, body), served on 127.0.0.1 to the session's real
// libcurl transfer: the login page's cookies and CSRF token must never make
// the next request of the session fail before it is sent, and every error
// text made from an answer, whatever its bytes, must be UTF-8 and reach the
// page intact.
//
// Input: one byte choosing the request, then the answer's bytes, served
// as they are to every request of the run.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/login.hpp"
#include "fuzz_checks.hpp"
#include "loopback.hpp"

namespace {

using namespace qmx;
using namespace std::chrono_literals;

enum class Request : uint8_t { LoginPageThenOrder, Login, Order, Count };

// Answers every request on every connection with the same bytes, then
// closes the connection, until `done` (a last connection wakes it).
void serve(int listener, std::string_view answer, std::atomic<int>& requests, std::atomic<bool>& done) {
    while (!done) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        if (fuzz::read_request(fd)) {
            ++requests;
            fuzz::send_all(fd, answer.data(), answer.size());
        }
        ::close(fd);
    }
}

void require_error_text(const CoreError& error, std::string_view answer) {
    fuzz::require_page_text(error.display(), "an error text is not UTF-8", answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const fuzz::Loopback loopback;
    auto request = static_cast<Request>(data[0] % static_cast<uint8_t>(Request::Count));
    std::string_view answer = fuzz::as_text(data + 1, size - 1);
    const std::string base = "http://127.0.0.1:" + std::to_string(loopback.port);

    std::atomic<int> requests{0};
    std::atomic<bool> done{false};
    std::thread server([&] { serve(loopback.listener, answer, requests, done); });
    {
        HttpClient client;
        CookieJar jar;
        switch (request) {
            case Request::LoginPageThenOrder: {
                auto token = fetch_login_page(client, base, jar, {.stall = 2000ms, .total = std::nullopt});
                if (!token) {
                    require_error_text(token.error(), answer);
                    break;
                }
                // Whatever the page set, the session's next request goes out (on
                // a connection of its own: the page's may be closing).
                HttpClient next;
                HttpRequest order{
                    "POST", base + "/api/orders/single",
                    browser_headers(BrowserRequest::BrokerOperation, {base, *token, {}, cookie_header(jar)}),
                    std::string("{}")};
                order.at_most_once = true;
                auto sent = next.send(order, 2000ms);
                fuzz::require(requests == 2, "the login page's cookies or token stopped the next request", answer);
                if (!sent) require_error_text(change_error(std::move(sent.error()), ORDER_CHANGE), answer);
                break;
            }
            case Request::Login:
                if (auto login = post_login(client, base, {"trader", "secret"}, jar,
                                            {.stall = 2000ms, .total = std::nullopt});
                    !login) {
                    require_error_text(login.error(), answer);
                }
                break;
            case Request::Order: {
                HttpRequest order{"POST", base + "/api/orders/single",
                                  browser_headers(BrowserRequest::BrokerOperation, {base, "token", {}, {}}),
                                  std::string("{}")};
                order.at_most_once = true;
                auto sent = client.send(order, 2000ms);
                fuzz::require(requests <= 1, "an order went out twice", answer);
                if (!sent) require_error_text(change_error(std::move(sent.error()), ORDER_CHANGE), answer);
                break;
            }
            case Request::Count: break;
        }
    }
    done = true;
    loopback.knock();
    server.join();
    return 0;
}
