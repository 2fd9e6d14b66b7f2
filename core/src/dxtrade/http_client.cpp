#include "dxtrade/http_client.hpp"

#include "dxtrade/header_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>

#include <curl/curl.h>

namespace qmx {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected {
    HttpAnswer answer;
    bool headers_complete = false;
    bool at_most_once = false;
    // How often libcurl was about to write the request on a connection.
    int writes = 0;
};

// Called each time the request is about to go out. A second time in one
// transfer (these follow no redirect) is libcurl re-sending it on a fresh
// connection after the reused one died: refused, the transfer fails.
int on_about_to_write(void* user, char*, char*, int, int) {
    auto* c = static_cast<Collected*>(user);
    if (c->at_most_once && c->writes > 0) return CURL_PREREQFUNC_ABORT;
    ++c->writes;
    return CURL_PREREQFUNC_OK;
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

struct EasyHandle {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace

struct HttpClient::Pool {
    HttpClientSettings settings;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data

    explicit Pool(HttpClientSettings s) : settings(std::move(s)) {
        global_init();
        share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
            static_cast<Pool*>(u)->locks[d].lock();
        });
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
            static_cast<Pool*>(u)->locks[d].unlock();
        });
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        if (share) curl_share_cleanup(share);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
};

HttpClient::HttpClient(HttpClientSettings settings) : pool_(std::make_shared<Pool>(std::move(settings))) {}

HttpOutcome HttpClient::send(const HttpRequest& request, std::optional<std::chrono::milliseconds> stall_timeout,
                             std::optional<std::chrono::milliseconds> total_timeout) const {
    auto transport = [](std::string text) { return std::unexpected(HttpFailure{std::nullopt, std::move(text), false}); };
    for (const auto& [name, value] : request.headers) {
        if (!header_text_ok(name) || !header_text_ok(value) || name.empty())
            return transport("invalid header value for " + (header_text_ok(name) ? name : std::string("header")));
    }

    EasyHandle easy;
    if (!easy.h) return transport("failed to create an HTTP handle");
    CURL* h = easy.h;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    Collected collected;
    collected.at_most_once = request.at_most_once;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (pool_->share) curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(CHROME_USER_AGENT).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(pool_->settings.connect_timeout.count()));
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
    if (stall_timeout) {
        auto seconds = std::chrono::ceil<std::chrono::seconds>(*stall_timeout).count();
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<decltype(seconds)>(seconds, 1)));
    }
    if (total_timeout)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(total_timeout->count(), 1)));
    if (!pool_->settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, pool_->settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_about_to_write);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &collected);

    for (const auto& [name, value] : request.headers) {
        // "Name;" sends the header with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    if (request.only_given_headers) easy.headers = curl_slist_append(easy.headers, "Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        const std::string& body = request.body ? *request.body : std::string();
        if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body || request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    HttpAnswer& answer = collected.answer;
    answer.status = status;
    answer.url = effective ? effective : request.url;

    std::string error_text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    if (rc != CURLE_OK) {
        bool body_failed = collected.headers_complete && status > 0 &&
                           (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING);
        if (!body_failed) {
            // Once the request went out, only the server knows what it did.
            if (request.at_most_once && collected.writes > 0 && !collected.headers_complete) {
                bool timed_out = rc == CURLE_OPERATION_TIMEDOUT && total_timeout;
                return std::unexpected(HttpFailure{
                    std::nullopt,
                    timed_out ? "no answer from the server within " + std::to_string(total_timeout->count()) + " ms"
                              : std::string("the connection closed before the server answered"),
                    true});
            }
            return transport(std::move(error_text));
        }
        answer.body_error = std::move(error_text);
    }
    if (status >= 400 || (!request.follow_redirects && status >= 300))
        return std::unexpected(HttpFailure{std::move(answer), {}, false});
    return std::move(answer);
}

std::vector<std::string> HttpAnswer::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) out.push_back(v);
    return out;
}

std::expected<std::string, std::string> HttpAnswer::text() const {
    if (body_error) return std::unexpected(*body_error);
    return body;
}

std::string HttpFailure::describe(std::string_view requested_url) const {
    if (!answer) return transport_error;
    std::string text = answer->url + ": status code " + std::to_string(answer->status);
    if (answer->url != requested_url) text += " (redirected from " + std::string(requested_url) + ")";
    return text;
}

}  // namespace qmx
