#include "dxtrade/http_transfer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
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

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// A part of a URL as libcurl reads it, in lower case; empty when it cannot.
std::string url_part(const char* url, CURLUPart which) {
    std::string out;
    CURLU* u = curl_url();
    if (!u || !url) return out;
    char* part = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(u, which, &part, 0) == CURLUE_OK)
        out = lower(part);
    curl_free(part);
    curl_url_cleanup(u);
    return out;
}

// The host asked first, read from its URL once it is needed: most requests
// never follow a redirect.
const std::string& first_host(Collected& c) {
    if (!c.first_host) c.first_host = url_part(c.first_url.c_str(), CURLUPART_HOST);
    return *c.first_host;
}

// The body (the password of a login) goes only to the host it was meant for:
// a hop that would carry it to another host is not made.
bool redirect_allowed(Collected& c) {
    // libcurl turns a POST into a GET on 301, 302 and 303; 307, 308 and other
    // methods keep the body.
    bool keeps_body = c.has_body && (c.last_status == 307 || c.last_status == 308 || !c.post);
    if (c.writes == 0 || !keeps_body || !c.handle) return true;
    char* next = nullptr;
    curl_easy_getinfo(c.handle, CURLINFO_EFFECTIVE_URL, &next);
    std::string host = url_part(next, CURLUPART_HOST);
    if (!host.empty() && host == first_host(c)) return true;
    c.redirect_refused = "Redirect from " + first_host(c) + " to " + (host.empty() ? std::string("?") : host) +
                         " refused: the request's body goes to no other host";
    return false;
}

// A reused connection that the server had already closed fails at once;
// one that held the request this long and then closed is a server that did
// not answer, and asking again would only wait as long once more.
constexpr std::chrono::milliseconds RESEND_GRACE{1'000};

// Called each time the request is about to go out. A second time in one
// transfer is libcurl re-sending it on a fresh connection after the reused
// one died, or following a redirect: a re-send is refused for a request that
// changes something (these follow no redirect) and for any request the dead
// connection had held; a redirect that would carry a body elsewhere too.
int on_about_to_write(void* user, char*, char*, int, int) {
    auto* c = static_cast<Collected*>(user);
    auto now = std::chrono::steady_clock::now();
    if (c->at_most_once && c->writes > 0) return CURL_PREREQFUNC_ABORT;
    if (c->writes > 0 && !c->headers_complete && now - c->first_write > RESEND_GRACE) return CURL_PREREQFUNC_ABORT;
    if (!redirect_allowed(*c)) return CURL_PREREQFUNC_ABORT;
    if (c->writes == 0) c->first_write = now;
    ++c->writes;
    return CURL_PREREQFUNC_OK;
}

// libcurl hands over decoded bytes, however many layers of encoding the
// answer stacked: past the limit the transfer ends.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Collected*>(user);
    size_t bytes = size * n;
    if (bytes > c->body_limit - c->answer.body.size()) {
        c->over_limit = true;
        return 0;
    }
    c->answer.body.append(data, bytes);
    return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // Each answer of a redirect chain starts over; only the last one counts.
        c->answer.headers.clear();
        c->headers_complete = false;
        auto code = line.substr(std::min(line.find(' '), line.size()));
        code = trim(code).substr(0, 3);
        long status = 0;
        std::from_chars(code.data(), code.data() + code.size(), status);
        c->last_status = status;
    } else if (trim(line).empty()) {
        c->headers_complete = true;
    } else if (auto colon = line.find(':'); colon != line.npos) {
        c->answer.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
    }
    return size * n;
}

}  // namespace

Transfer::Transfer(CURL* h, const HttpRequest& request, const HttpClientSettings& settings, HttpTimeouts timeouts)
    : h_(h),
      at_most_once_(request.at_most_once),
      follow_redirects_(request.follow_redirects),
      tls_(lower(request.url.substr(0, 8)) == "https://"),
      url_(request.url),
      total_timeout_(timeouts.total),
      stall_timeout_(timeouts.stall),
      what_(request.what) {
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
    // The bound this request shares with the earlier ones of its command is spent.
    if (timeouts.deadline && *timeouts.deadline <= std::chrono::steady_clock::now()) {
        refused_ = (what_.empty() ? std::string() : what_ + ": ") + read_failure(true);
        return;
    }
    collected_.at_most_once = request.at_most_once;
    collected_.handle = h;
    collected_.first_url = request.url;
    collected_.has_body = request.body && !request.body->empty();
    collected_.post = request.method == "POST";
    collected_.body_limit = request.body_limit;
    curl_easy_reset(h);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A session that starts encrypted stays encrypted, redirects included.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, tls_ ? "https" : "http,https");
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
    if (timeouts.total || timeouts.deadline) {
        auto bound = timeouts.total.value_or(std::chrono::milliseconds::max());
        if (timeouts.deadline)
            bound = std::min(bound, std::chrono::ceil<std::chrono::milliseconds>(*timeouts.deadline -
                                                                                 std::chrono::steady_clock::now()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(bound.count(), 1)));
    }
    if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected_);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_about_to_write);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &collected_);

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
        if (request.body) body_ = *request.body;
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

bool Transfer::on_wire() const {
    if (collected_.writes == 0) return false;
    // libcurl counts the request's bytes once the socket took them: the head
    // first, then the body.
    long request_bytes = 0;
    curl_off_t body_bytes = 0;
    curl_easy_getinfo(h_, CURLINFO_REQUEST_SIZE, &request_bytes);
    curl_easy_getinfo(h_, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
    return request_bytes > 0 && body_bytes >= 0 && static_cast<size_t>(body_bytes) >= collected_.request_size;
}

std::string Transfer::bound_text() const {
    return total_timeout_ ? std::to_string(total_timeout_->count()) + " ms" : std::string("its time");
}

std::string Transfer::read_failure(bool timed_out) const {
    if (!timed_out) return "the connection closed before the server answered";
    // libcurl's own words for its low-speed limit, the stall; else the bound in all.
    bool stalled = std::string_view(error_buffer_).starts_with("Operation too slow");
    auto in_seconds = [](std::chrono::milliseconds d) {
        if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
        return std::to_string(d.count()) + " ms";
    };
    if (stalled && stall_timeout_)
        return "the server stopped answering for " +
               in_seconds(std::chrono::ceil<std::chrono::seconds>(*stall_timeout_));
    if (total_timeout_) return "no answer from the server within " + in_seconds(*total_timeout_);
    return "no answer from the server";
}

HttpOutcome Transfer::outcome(CURLcode rc) {
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(h_, CURLINFO_EFFECTIVE_URL, &effective);
    HttpAnswer& answer = collected_.answer;
    answer.status = status;
    answer.url = effective ? effective : url_;
    answer.from_another_host = answer.url != url_ &&
                               url_part(answer.url.c_str(), CURLUPART_HOST) != first_host(collected_);

    std::string error_text = error_buffer_[0] ? std::string(error_buffer_) : std::string(curl_easy_strerror(rc));
    if (collected_.redirect_refused)
        return std::unexpected(HttpFailure{std::nullopt, *collected_.redirect_refused, false});
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && tls_ && status >= 300 && status < 400) {
        std::string scheme = url_part(effective, CURLUPART_SCHEME);
        return std::unexpected(HttpFailure{std::nullopt,
                                           "Redirect to " + scheme + "://" + url_part(effective, CURLUPART_HOST) +
                                               " refused: redirect from https to " +
                                               (scheme.empty() ? std::string("another scheme") : scheme),
                                           false});
    }
    if (collected_.over_limit) {
        // Whatever the server did with a change, its answer says nothing we can read.
        std::string why = "the server's answer is larger than " + limit_text(collected_.body_limit);
        if (at_most_once_) return std::unexpected(HttpFailure{std::nullopt, std::move(why), true});
        return std::unexpected(HttpFailure{std::nullopt, what_.empty() ? why : what_ + ": " + why, false});
    }
    if (rc != CURLE_OK) {
        bool body_failed = collected_.headers_complete && status > 0 &&
                           (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING);
        bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        if (at_most_once_ && collected_.writes > 0 && timed_out && collected_.headers_complete) {
            // The server answered, but what it said never arrived whole.
            return std::unexpected(
                HttpFailure{std::nullopt, "the server's answer did not arrive whole within " + bound_text(), true});
        }
        if (!body_failed) {
            // Once the request went out, only the server knows what it did.
            if (at_most_once_ && collected_.writes > 0 && !collected_.headers_complete) {
                return std::unexpected(HttpFailure{
                    std::nullopt,
                    timed_out && total_timeout_ ? "no answer from the server within " + bound_text()
                                                : std::string("the connection closed before the server answered"),
                    true});
            }
            if (timed_out && !what_.empty())
                return std::unexpected(HttpFailure{std::nullopt, what_ + ": " + read_failure(true), false});
            if (rc == CURLE_ABORTED_BY_CALLBACK) {
                std::string head = what_.empty() ? std::string() : what_ + ": ";
                return std::unexpected(HttpFailure{std::nullopt, head + read_failure(false), false});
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
