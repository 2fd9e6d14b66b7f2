// One request on one libcurl easy handle: the options it goes out with and
// the outcome read back once libcurl is done with it. Shared by the client's
// awaited requests and the ones it sends without waiting.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "dxtrade/http_client.hpp"

namespace qmx {

// An easy handle and the connections it keeps open between requests.
class EasyHandle {
public:
    EasyHandle() : h_(curl_easy_init()) {}
    ~EasyHandle() {
        if (h_) curl_easy_cleanup(h_);
    }
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    CURL* get() const { return h_; }

private:
    CURL* h_;
};

// Lives at one address from set-up to outcome: libcurl holds pointers into it.
class Transfer {
public:
    // Sets every option of `request` on `h` after a reset, so the handle
    // brings nothing of an earlier request but its open connections.
    Transfer(CURL* h, const HttpRequest& request, const HttpClientSettings& settings, HttpTimeouts timeouts);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Why the request cannot go out at all; none when it can.
    const std::optional<std::string>& refused() const { return refused_; }
    // What came of it, once libcurl finished the transfer with `rc`.
    HttpOutcome outcome(CURLcode rc);
    // Whether the whole request has been handed to the socket, as libcurl
    // counts it (its debug callback would have it format a text at every step).
    bool on_wire() const;

    struct Collected {
        HttpAnswer answer;
        bool headers_complete = false;
        bool at_most_once = false;
        // How often libcurl was about to write the request on a connection.
        int writes = 0;
        // The request's body bytes.
        size_t request_size = 0;
        // When the request first went out; a repeat long after it is refused.
        std::chrono::steady_clock::time_point first_write{};
        // Redirects: the URL asked first (its host read only when a hop
        // needs it), what the request carries, the status of the answer seen
        // last, and why a hop was refused.
        CURL* handle = nullptr;
        std::string first_url;
        std::optional<std::string> first_host;
        bool has_body = false;
        bool post = false;
        long last_status = 0;
        std::optional<std::string> redirect_refused;
        // The most body bytes taken in, and whether the answer went past them.
        size_t body_limit = 0;
        bool over_limit = false;
    };

private:
    // "{n} ms": the bound in all of a request that changes something.
    std::string bound_text() const;
    // Why a named read got no answer.
    std::string read_failure(bool timed_out) const;

    CURL* h_;
    bool at_most_once_;
    bool follow_redirects_;
    bool tls_;
    std::string url_;
    std::optional<std::chrono::milliseconds> total_timeout_;
    std::optional<std::chrono::milliseconds> stall_timeout_;
    std::string what_;
    std::optional<std::string> refused_;
    SecretText body_;
    curl_slist* headers_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {0};
    Collected collected_;
};

}  // namespace qmx
