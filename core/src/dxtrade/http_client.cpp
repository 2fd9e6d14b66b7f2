#include "dxtrade/http_client.hpp"

#include "base/text_case.hpp"
#include "dxtrade/http_transfer.hpp"
#include "dxtrade/unawaited_requests.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <curl/curl.h>

namespace qmx {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// More idle handles than this are closed with their connections.
constexpr size_t MOST_IDLE_HANDLES = 16;

}  // namespace

// Every request borrows an easy handle for itself alone and gives it back
// with its connections open, so the next request reuses them; libcurl's
// handles and their caches are never used by two threads at once.
struct HttpClient::Pool {
    const HttpClientSettings settings;

    // Lock order: idle_mutex and unawaited_mutex are never held together.
    std::mutex idle_mutex;
    std::vector<std::unique_ptr<EasyHandle>> idle;  // guarded by idle_mutex; the last one back on top
    std::mutex unawaited_mutex;
    std::unique_ptr<UnawaitedRequests> unawaited;  // guarded by unawaited_mutex; started on first use

    explicit Pool(HttpClientSettings s) : settings(std::move(s)) { global_init(); }

    // The handle given back last: its connection is the likeliest still open.
    std::unique_ptr<EasyHandle> borrow() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                auto easy = std::move(idle.back());
                idle.pop_back();
                return easy;
            }
        }
        return std::make_unique<EasyHandle>();
    }

    void give_back(std::unique_ptr<EasyHandle> easy) {
        std::lock_guard lock(idle_mutex);
        if (idle.size() < MOST_IDLE_HANDLES) idle.push_back(std::move(easy));
    }

    UnawaitedRequests& background() {
        std::lock_guard lock(unawaited_mutex);
        if (!unawaited) unawaited = std::make_unique<UnawaitedRequests>(settings);
        return *unawaited;
    }
};

HttpClient::HttpClient(HttpClientSettings settings) : pool_(std::make_shared<Pool>(std::move(settings))) {}

HttpOutcome HttpClient::send(const HttpRequest& request, std::optional<std::chrono::milliseconds> stall_timeout,
                             std::optional<std::chrono::milliseconds> total_timeout) const {
    return send(request, HttpTimeouts{stall_timeout, total_timeout});
}

HttpOutcome HttpClient::send(const HttpRequest& request, HttpTimeouts timeouts) const {
    std::unique_ptr<EasyHandle> easy = pool_->borrow();
    HttpOutcome outcome = [&]() -> HttpOutcome {
        Transfer transfer(easy->get(), request, pool_->settings, timeouts);
        if (transfer.refused()) return std::unexpected(HttpFailure{std::nullopt, *transfer.refused(), false});
        return transfer.outcome(curl_easy_perform(easy->get()));
    }();
    if (easy->get()) pool_->give_back(std::move(easy));
    return outcome;
}

void HttpClient::send_unawaited(const HttpRequest& request, HttpTimeouts timeouts,
                                std::function<void(HttpOutcome)> answered) const {
    pool_->background().send(request, timeouts, std::move(answered));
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
