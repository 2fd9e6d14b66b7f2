#include "dxtrade/unawaited_requests.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>

#include "base/debug_switch.hpp"
#include "dxtrade/http_transfer.hpp"

namespace qmx {

namespace {

// A callback that throws must not end the thread every later request needs.
void deliver(const std::function<void(HttpOutcome)>& answered, HttpOutcome outcome) {
    try {
        answered(std::move(outcome));
    } catch (const std::exception& e) {
        log_line(std::string("[http] answer of a request in the background lost: ") + e.what());
    } catch (...) {
        log_line("[http] answer of a request in the background lost");
    }
}

// How long a sender keeps its core while the background thread writes its
// request: an order waits behind the pre-check, and a sleeping sender would
// add a whole wake-up to it.
constexpr std::chrono::microseconds ON_WIRE_SPIN{2'000};

// Set once: the request is on the wire, or it will never be.
class OnWire {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        seen_.store(true, std::memory_order_release);
        changed_.notify_all();
    }
    void wait(std::optional<std::chrono::milliseconds> bound) {
        auto start = std::chrono::steady_clock::now();
        std::chrono::nanoseconds spin = bound ? std::min<std::chrono::nanoseconds>(ON_WIRE_SPIN, *bound) : ON_WIRE_SPIN;
        while (!seen_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() - start < spin)
            std::this_thread::yield();
        std::unique_lock lock(mutex_);
        if (bound)
            changed_.wait_until(lock, start + *bound, [&] { return set_; });
        else
            changed_.wait(lock, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;               // guarded by mutex_
    std::atomic<bool> seen_{false};  // set_, readable without the lock
};

}  // namespace

struct UnawaitedRequests::Job {
    std::shared_ptr<OnWire> on_wire = std::make_shared<OnWire>();
    EasyHandle easy;
    std::unique_ptr<Transfer> transfer;  // before `easy` goes: declared after it
    std::function<void(HttpOutcome)> answered;

    // However the job ends, its sender stops waiting.
    ~Job() { on_wire->set(); }
};

UnawaitedRequests::UnawaitedRequests(HttpClientSettings settings)
    : settings_(std::move(settings)), multi_(curl_multi_init()) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        if (multi_) curl_multi_cleanup(multi_);  // no destructor runs for a constructor that throws
        throw;
    }
}

UnawaitedRequests::~UnawaitedRequests() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    incoming_.clear();
    if (multi_) curl_multi_cleanup(multi_);
}

void UnawaitedRequests::send(const HttpRequest& request, HttpTimeouts timeouts,
                             std::function<void(HttpOutcome)> answered) {
    auto job = std::make_unique<Job>();
    std::shared_ptr<OnWire> on_wire = job->on_wire;
    job->transfer = std::make_unique<Transfer>(job->easy.get(), request, settings_, timeouts,
                                               [w = on_wire.get()] { w->set(); });
    if (job->transfer->refused() || !multi_) {
        std::string why = job->transfer->refused().value_or("failed to create an HTTP handle");
        answered(std::unexpected(HttpFailure{std::nullopt, std::move(why), false}));
        return;
    }
    job->answered = std::move(answered);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
    // Bounded by the transfer's own time-out: it ends by then and ends the wait.
    on_wire->wait(timeouts.total);
}

void UnawaitedRequests::run() {
    if (!multi_) return;
    std::map<CURL*, std::unique_ptr<Job>> active;
    // Moves every transfer on and hands over those that ended, so their
    // connections are free again before new requests look for one.
    auto drive = [&] {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* h = m->easy_handle;
            CURLcode rc = m->data.result;
            auto it = active.find(h);
            if (it == active.end()) continue;
            std::unique_ptr<Job> job = std::move(it->second);
            active.erase(it);
            curl_multi_remove_handle(multi_, h);
            HttpOutcome outcome = job->transfer->outcome(rc);
            job->on_wire->set();
            deliver(job->answered, std::move(outcome));
        }
    };
    try {
        for (;;) {
            drive();
            std::vector<std::unique_ptr<Job>> fresh;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                fresh.swap(incoming_);
            }
            for (auto& job : fresh) {
                CURL* h = job->easy.get();
                if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
                    deliver(job->answered,
                            std::unexpected(HttpFailure{std::nullopt, "failed to start the request", false}));
                    continue;
                }
                active.emplace(h, std::move(job));
            }
            if (!fresh.empty()) drive();
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    } catch (const std::exception& e) {
        log_line(std::string("[http] requests in the background stopped: ") + e.what());
    } catch (...) {
        log_line("[http] requests in the background stopped");
    }
    for (auto& [h, job] : active) curl_multi_remove_handle(multi_, h);
}

}  // namespace qmx
