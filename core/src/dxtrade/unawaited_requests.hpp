// Requests nobody waits on: one thread drives them all at once through a
// libcurl multi handle, whose connections stay apart from those of the
// awaited requests. Each outcome goes to its callback on that thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "dxtrade/http_client.hpp"

namespace qmx {

class UnawaitedRequests {
public:
    // Throws std::system_error when its thread cannot be started.
    explicit UnawaitedRequests(HttpClientSettings settings);
    // Requests still under way are dropped; their callbacks are not called.
    ~UnawaitedRequests();
    UnawaitedRequests(const UnawaitedRequests&) = delete;
    UnawaitedRequests& operator=(const UnawaitedRequests&) = delete;

    // Returns once the whole request is on the wire, or once it failed (then
    // `answered` may already have run). `answered` runs on this object's
    // thread, or here when the request cannot go out at all.
    void send(const HttpRequest& request, HttpTimeouts timeouts, std::function<void(HttpOutcome)> answered);

    struct Job;

private:
    void run();

    const HttpClientSettings settings_;
    CURLM* const multi_;
    // Lock order: only mutex_.
    std::mutex mutex_;
    std::vector<std::unique_ptr<Job>> incoming_;  // guarded by mutex_
    bool stopping_ = false;                       // guarded by mutex_
    std::thread thread_;
};

}  // namespace qmx
