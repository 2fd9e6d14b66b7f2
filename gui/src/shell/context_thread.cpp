/*
 * Creates a pthread with the caller's stack size, waits for it and hands the result back as a
 * value. A Job on the caller's stack carries the work in and the outcome out, and the join orders
 * the thread's writes before the caller's reads.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace qmx::gui {
namespace {

struct Job {
    const char* name;
    std::move_only_function<void()> work;
    ThreadOutcome outcome = ThreadOutcome::Finished;
    std::string panic;
};

void* thread_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // Linux accepts at most 15 characters plus the terminator; a longer name is refused, and the
    // work still runs.
    pthread_setname_np(pthread_self(), job->name);
    try {
        // An exception leaving a thread's start routine would terminate the whole process.
        job->work();
    } catch (const std::exception& e) {
        job->outcome = ThreadOutcome::Panicked;
        job->panic = e.what();
    } catch (...) {
        job->outcome = ThreadOutcome::Panicked;
        job->panic = "unknown exception";
    }
    return nullptr;
}

}  // namespace

std::expected<ThreadOutcome, std::string> run_on_own_thread(const char* name, std::size_t stack_bytes,
                                                            std::move_only_function<void()> work,
                                                            std::string* panic_text) {
    Job job{name, std::move(work), ThreadOutcome::Finished, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    // Passing the address of a local works because a successful create is always followed by the
    // join below.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    // The pthread calls return the error number instead of setting errno, so rc goes straight to
    // strerror.
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    pthread_join(thread, nullptr);
    if (panic_text) *panic_text = job.panic;
    return job.outcome;
}

}  // namespace qmx::gui
