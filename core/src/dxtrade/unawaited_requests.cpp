#include "dxtrade/unawaited_requests.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>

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

// How long a sender keeps its core while the background thread finishes
// writing its request (a connection still opening): an order waits behind
// the pre-check, and a sleeping sender would add a whole wake-up to it.
constexpr std::chrono::microseconds ON_WIRE_SPIN{2'000};

// More idle handles than this are closed.
constexpr std::size_t MOST_IDLE_HANDLES = 4;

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
    bool is_set() const { return seen_.load(std::memory_order_acquire); }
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

int epoll_events(int what) {
    int events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= EPOLLOUT;
    return events;
}

int curl_events(std::uint32_t events) {
    int what = 0;
    if (events & EPOLLIN) what |= CURL_CSELECT_IN;
    if (events & EPOLLOUT) what |= CURL_CSELECT_OUT;
    if (events & (EPOLLERR | EPOLLHUP)) what |= CURL_CSELECT_ERR;
    return what;
}

}  // namespace

struct UnawaitedRequests::Job {
    std::shared_ptr<OnWire> on_wire = std::make_shared<OnWire>();
    std::unique_ptr<EasyHandle> easy;
    std::unique_ptr<Transfer> transfer;  // before `easy` goes: declared after it
    std::function<void(HttpOutcome)> answered;

    // However the job ends, its sender stops waiting.
    ~Job() { on_wire->set(); }
};

UnawaitedRequests::UnawaitedRequests(HttpClientSettings settings)
    : settings_(std::move(settings)),
      multi_(curl_multi_init()),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timer_fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (multi_) {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &UnawaitedRequests::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    }
    if (usable()) {
        for (int fd : {wake_fd_, timer_fd_}) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = fd;
            epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e);
        }
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        close_all();  // no destructor runs for a constructor that throws
        throw;
    }
}

UnawaitedRequests::~UnawaitedRequests() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (multi_)
        for (auto& [h, job] : active_) curl_multi_remove_handle(multi_, h);
    active_.clear();
    close_all();
}

bool UnawaitedRequests::usable() const { return multi_ && epoll_fd_ >= 0 && wake_fd_ >= 0 && timer_fd_ >= 0; }

void UnawaitedRequests::close_all() {
    if (multi_) curl_multi_cleanup(multi_);
    for (int fd : {epoll_fd_, wake_fd_, timer_fd_})
        if (fd >= 0) close(fd);
}

void UnawaitedRequests::wake() const {
    if (wake_fd_ < 0) return;
    std::uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) < 0) {
        // Full (it never is at 2^64 - 2 wake-ups) or gone: the thread wakes all the same.
    }
}

void UnawaitedRequests::set_timer() {
    long due = -1;
    curl_multi_timeout(multi_, &due);
    itimerspec when{};
    // libcurl rounds down: what it calls due now is due within a millisecond.
    if (due >= 0) {
        auto ms = std::max(due, 1L);
        when.it_value.tv_sec = ms / 1000;
        when.it_value.tv_nsec = (ms % 1000) * 1'000'000;
    }
    timerfd_settime(timer_fd_, 0, &when, nullptr);  // a zero time disarms it
}

int UnawaitedRequests::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* me = static_cast<UnawaitedRequests*>(self);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(me->epoll_fd_, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event e{};
    e.events = static_cast<std::uint32_t>(epoll_events(what));
    e.data.fd = socket;
    if (epoll_ctl(me->epoll_fd_, EPOLL_CTL_MOD, socket, &e) != 0 && errno == ENOENT)
        epoll_ctl(me->epoll_fd_, EPOLL_CTL_ADD, socket, &e);
    return 0;
}

void UnawaitedRequests::tell_on_wire() {
    for (auto& [h, job] : active_) {
        if (!job->on_wire->is_set() && job->transfer->on_wire()) job->on_wire->set();
    }
}

void UnawaitedRequests::take_finished() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* h = m->easy_handle;
        CURLcode rc = m->data.result;
        auto it = active_.find(h);
        if (it == active_.end()) continue;
        std::unique_ptr<Job> job = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, h);
        HttpOutcome outcome = job->transfer->outcome(rc);
        job->on_wire->set();
        // A handle is large to set up: the next request takes this one.
        job->transfer.reset();
        if (job->easy->get() && idle_.size() < MOST_IDLE_HANDLES) idle_.push_back(std::move(job->easy));
        finished_.emplace_back(std::move(job), std::move(outcome));
    }
}

void UnawaitedRequests::send(const HttpRequest& request, HttpTimeouts timeouts,
                             std::function<void(HttpOutcome)> answered) {
    auto job = std::make_unique<Job>();
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            job->easy = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!job->easy) job->easy = std::make_unique<EasyHandle>();
    std::shared_ptr<OnWire> on_wire = job->on_wire;
    job->transfer = std::make_unique<Transfer>(job->easy->get(), request, settings_, timeouts);
    if (job->transfer->refused() || !usable()) {
        std::string why = job->transfer->refused().value_or("failed to create an HTTP handle");
        answered(std::unexpected(HttpFailure{std::nullopt, std::move(why), false}));
        return;
    }
    bool ended_here = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        CURL* h = job->easy->get();
        if (curl_multi_add_handle(multi_, h) == CURLM_OK) {
            job->answered = std::move(answered);
            active_.emplace(h, std::move(job));
            // Written here, on a connection already open, with no thread to
            // wake first; the thread reads the answer when its socket says so.
            int running = 0;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            tell_on_wire();
            take_finished();
            ended_here = !finished_.empty();
            set_timer();
        }
    }
    if (job) {
        deliver(answered, std::unexpected(HttpFailure{std::nullopt, "failed to start the request", false}));
        return;
    }
    // Outcomes are handed over on the thread: it is woken only for those.
    if (ended_here) wake();
    // Bounded by the transfer's own time-out: it ends by then and ends the wait.
    on_wire->wait(timeouts.total);
}

void UnawaitedRequests::run() {
    if (!usable()) return;
    std::array<epoll_event, 16> ready{};
    try {
        for (;;) {
            int n = epoll_wait(epoll_fd_, ready.data(), static_cast<int>(ready.size()), -1);
            std::vector<std::pair<std::unique_ptr<Job>, HttpOutcome>> finished;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                int running = 0;
                bool timed_out = false;
                for (int i = 0; i < n; ++i) {
                    int fd = ready[i].data.fd;
                    if (fd == wake_fd_ || fd == timer_fd_) {
                        std::uint64_t count = 0;
                        if (::read(fd, &count, sizeof count) < 0) {
                            // Already read: nothing was waiting.
                        }
                        timed_out = timed_out || fd == timer_fd_;
                        continue;
                    }
                    curl_multi_socket_action(multi_, fd, curl_events(ready[i].events), &running);
                }
                if (timed_out) curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
                tell_on_wire();
                take_finished();
                set_timer();
                finished.swap(finished_);
            }
            for (auto& [job, outcome] : finished) deliver(job->answered, std::move(outcome));
        }
    } catch (const std::exception& e) {
        log_line(std::string("[http] requests in the background stopped: ") + e.what());
    } catch (...) {
        log_line("[http] requests in the background stopped");
    }
}

}  // namespace qmx
