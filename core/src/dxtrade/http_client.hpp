// The HTTP client of one DXtrade session: a browser-like libcurl client with
// a pool of connections kept open between requests. Copies are cheap and
// share the pool.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret_text.hpp"
#include "dxtrade/answer_limits.hpp"

namespace qmx {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view CHROME_USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT", "DELETE"
    std::string url;
    HeaderPairs headers;  // sent in this order
    // Wiped once sent: the login's carries the password.
    std::optional<SecretText> body;
    // Off: a 3xx answer is a status failure (an API call redirected to a
    // page means the session is gone, never that the call succeeded).
    bool follow_redirects = true;
    // A request that changes something at the broker: written at most once.
    // libcurl re-sends a request whose reused connection dies before the
    // answer; this request fails instead, its outcome unknown.
    bool at_most_once = false;
    // Only `headers` (and Host, User-Agent, Content-Length): none of the
    // Accept and Accept-Encoding headers libcurl adds by itself.
    bool only_given_headers = false;
    // Names a request in its time-out text ("Order history: no answer from
    // the server within 20 s"); without it the text is the client's own.
    std::string what = {};
    // The most decoded answer body taken in; past it the request fails.
    std::size_t body_limit = JSON_ANSWER_LIMIT;
};

struct HttpAnswer {
    long status = 0;
    std::string url;      // the URL that answered, after redirects
    HeaderPairs headers;  // of the last answer, in order
    std::string body;
    // Set when the body could not be read whole (connection cut, bad encoding).
    std::optional<std::string> body_error;
    // A redirect ended at a host other than the one asked.
    bool from_another_host = false;

    // Every value of a header, by name, case-insensitive.
    std::vector<std::string> header_values(std::string_view name) const;
    // The body as text, or the reason it cannot be read.
    std::expected<std::string, std::string> text() const;
};

// A request that got no acceptable answer: a status failure (400 or above,
// with the whole answer) or a transport failure (the client's error text).
struct HttpFailure {
    std::optional<HttpAnswer> answer;
    std::string transport_error;
    // An at-most-once request went out and no answer came: only the server
    // knows whether it took effect. transport_error then says why.
    bool outcome_unknown = false;

    bool is_status() const { return answer.has_value(); }
    // A 3xx of a request that follows no redirect.
    bool is_redirect() const { return answer && answer->status >= 300 && answer->status < 400; }
    // For log lines: "{url}: status code {n}" (plus " (redirected from {asked})"
    // when the answer came from elsewhere), or the transport text.
    std::string describe(std::string_view requested_url) const;
};

using HttpOutcome = std::expected<HttpAnswer, HttpFailure>;

struct HttpTimeouts {
    // Fails the request once nothing has moved for about that long (whole seconds).
    std::optional<std::chrono::milliseconds> stall;
    // Fails the request once it has taken that long in all.
    std::optional<std::chrono::milliseconds> total;
    // Ends the request at this time, before `total` has run out: the requests
    // of one command share one bound, which their time-out text names.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

struct HttpClientSettings {
    std::chrono::milliseconds connect_timeout{30'000};
    // Trust anchors in PEM used instead of the system's roots (tests); empty: system roots.
    std::string ca_file;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientSettings settings = {});

    // `stall_timeout` fails the request (a transport failure) once nothing has
    // moved for about that long, in whole seconds; `total_timeout` once it has
    // taken that long in all. Orders and the other changes at the broker go
    // out at most once with a total bound: one given up after it went out,
    // before its answer arrived whole, fails with outcome_unknown, since the
    // server may still act on it (or did); it is never sent again.
    HttpOutcome send(const HttpRequest& request, std::optional<std::chrono::milliseconds> stall_timeout = std::nullopt,
                     std::optional<std::chrono::milliseconds> total_timeout = std::nullopt) const;
    HttpOutcome send(const HttpRequest& request, HttpTimeouts timeouts) const;

    // Writes `request` on a connection of its own and returns once it is on
    // the wire (or failed); `answered` gets the outcome later, on the client's
    // background thread. For a request whose answer only informs. `answered`
    // must not hold a copy of this client: the last copy stops that thread.
    void send_unawaited(const HttpRequest& request, HttpTimeouts timeouts,
                        std::function<void(HttpOutcome)> answered) const;

    struct Pool;

private:
    std::shared_ptr<Pool> pool_;
};

}  // namespace qmx
