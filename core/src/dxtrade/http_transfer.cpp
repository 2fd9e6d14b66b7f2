#include "dxtrade/http_transfer.hpp"

#include <algorithm>
#include <cstdint>

#include "dxtrade/header_text.hpp"

namespace qmx {

namespace {

using Collected = Transfer::Collected;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Called each time the request is about to go out. A second time in one
// transfer (these follow no redirect) is libcurl re-sending it on a fresh
// connection after the reused one died: refused, the transfer fails.
int on_about_to_write(void* user, char*, char*, int, int) {
    auto* c = static_cast<Collected*>(user);
    if (c->at_most_once && c->writes > 0) return CURL_PREREQFUNC_ABORT;
    ++c->writes;
    c->bytes_out = 0;
    c->head_out = false;
    c->reported = false;
    return CURL_PREREQFUNC_OK;
}

// libcurl reports request bytes here after it handed them to the socket.
int on_traffic(CURL*, curl_infotype kind, char*, size_t size, void* user) {
    auto* c = static_cast<Collected*>(user);
    if (kind == CURLINFO_HEADER_OUT)
        c->head_out = true;
    else if (kind == CURLINFO_DATA_OUT)
        c->bytes_out += size;
    else
        return 0;
    if (c->head_out && !c->reported && c->bytes_out >= c->request_size) {
        c->reported = true;
        if (c->written) c->written();
    }
    return 0;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<Collected*>(user)->answer.body.append(data, size * n);
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // Each answer of a redirect chain starts over; only the last one counts.
        c->answer.headers.clear();
        c->headers_complete = false;
    } else if (trim(line).empty()) {
        c->headers_complete = true;
    } else if (auto colon = line.find(':'); colon != line.npos) {
        c->answer.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
    }
    return size * n;
}

}  // namespace

Transfer::Transfer(CURL* h, const HttpRequest& request, const HttpClientSettings& settings, HttpTimeouts timeouts,
                   std::function<void()> written)
    : h_(h),
      at_most_once_(request.at_most_once),
      follow_redirects_(request.follow_redirects), url_(request.url), total_timeout_(timeouts.total) {
    for (const auto& [name, value] : request.headers) {
        if (!header_text_ok(name) || !header_text_ok(value) || name.empty()) {
            refused_ = "invalid header value for " + (header_text_ok(name) ? name : std::string("header"));
            return;
        }
    }
    if (!h) {
        refused_ = "failed to create an HTTP handle";
        return;
    }
    collected_.at_most_once = request.at_most_once;
    collected_.written = std::move(written);
    curl_easy_reset(h);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(CHROME_USER_AGENT).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // The session never goes through a proxy, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Header order on the wire matters to the server; HTTP/2 would reorder them.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Decode every encoding libcurl knows; a request with only its own headers
    // announces none, so its answer comes plain.
    if (!request.only_given_headers) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (timeouts.stall) {
        auto seconds = std::chrono::ceil<std::chrono::seconds>(*timeouts.stall).count();
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<decltype(seconds)>(seconds, 1)));
    }
    if (timeouts.total)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(timeouts.total->count(), 1)));
    if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected_);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_about_to_write);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &collected_);
    if (collected_.written) {
        // The only way libcurl tells that request bytes left; nothing is printed.
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_traffic);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &collected_);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }

    for (const auto& [name, value] : request.headers) {
        // "Name;" sends the header with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers_ = curl_slist_append(headers_, line.c_str());
    }
    headers_ = curl_slist_append(headers_, "Expect:");
    if (request.only_given_headers) headers_ = curl_slist_append(headers_, "Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        body_ = request.body.value_or(std::string());
        if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body || request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_.c_str());
            collected_.request_size = body_.size();
        }
    }
}

Transfer::~Transfer() {
    // The handle outlives this transfer with its connections: it must keep no
    // pointer into it, not even for the callbacks of a later clean-up.
    if (h_) curl_easy_reset(h_);
    curl_slist_free_all(headers_);
}

HttpOutcome Transfer::outcome(CURLcode rc) {
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(h_, CURLINFO_EFFECTIVE_URL, &effective);
    HttpAnswer& answer = collected_.answer;
    answer.status = status;
    answer.url = effective ? effective : url_;

    std::string error_text = error_buffer_[0] ? std::string(error_buffer_) : std::string(curl_easy_strerror(rc));
    if (rc != CURLE_OK) {
        bool body_failed = collected_.headers_complete && status > 0 &&
                           (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING);
        if (!body_failed) {
            // Once the request went out, only the server knows what it did.
            if (at_most_once_ && collected_.writes > 0 && !collected_.headers_complete) {
                bool timed_out = rc == CURLE_OPERATION_TIMEDOUT && total_timeout_;
                return std::unexpected(HttpFailure{
                    std::nullopt,
                    timed_out ? "no answer from the server within " + std::to_string(total_timeout_->count()) + " ms"
                              : std::string("the connection closed before the server answered"),
                    true});
            }
            return std::unexpected(HttpFailure{std::nullopt, std::move(error_text), false});
        }
        answer.body_error = std::move(error_text);
    }
    if (status >= 400 || (!follow_redirects_ && status >= 300))
        return std::unexpected(HttpFailure{std::move(answer), {}, false});
    return std::move(answer);
}

}  // namespace qmx
