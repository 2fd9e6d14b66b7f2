// Requests nobody waits on, through one libcurl multi handle whose
// connections stay apart from those of the awaited requests. The sender
// writes its request on its own thread; one thread of this object's reads
// every answer, and each outcome goes to its callback on that thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "dxtrade/http_client.hpp"

namespace qmx {

class EasyHandle;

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
    bool usable() const;
    void close_all();
    // Wakes the thread to hand over the outcomes a sender found finished.
    void wake() const;
    // With mutex_ held: releases the senders whose requests are now whole on the wire.
    void tell_on_wire();
    // With mutex_ held: the finished transfers out of the multi handle, into finished_.
    void take_finished();
    // With mutex_ held: timer_fd_ fires when libcurl next has a time-out to act on.
    void set_timer();
    static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*);

    const HttpClientSettings settings_;
    CURLM* const multi_;
    // The thread waits here, holding no lock and inside no libcurl call, on
    // the transfers' sockets, wake_fd_ and timer_fd_.
    const int epoll_fd_;
    const int wake_fd_;
    const int timer_fd_;
    // Lock order: only mutex_. Every libcurl call on multi_ is made with it held.
    std::mutex mutex_;
    std::map<CURL*, std::unique_ptr<Job>> active_;                        // guarded by mutex_
    std::vector<std::pair<std::unique_ptr<Job>, HttpOutcome>> finished_;  // guarded by mutex_
    std::vector<std::unique_ptr<EasyHandle>> idle_;                       // guarded by mutex_
    bool stopping_ = false;                                               // guarded by mutex_
    std::thread thread_;
};

}  // namespace qmx
