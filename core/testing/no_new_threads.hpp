// For tests: while one of these lives, no new thread of the process can be
// started, as under a pids limit. Every new thread asks for a stack larger
// than any address space (and than any stack the C library keeps for reuse);
// threads already running go on.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <system_error>
#include <thread>

namespace qmx::test {

class NoNewThreads {
public:
    NoNewThreads() {
        saved_ = pthread_getattr_default_np(&previous_) == 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        set_ = saved_ && pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        if (set_) pthread_setattr_default_np(&previous_);
        if (saved_) pthread_attr_destroy(&previous_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

    // True when a thread started now really fails.
    bool holds() const {
        if (!set_) return false;
        try {
            std::thread([] {}).join();
            return false;
        } catch (const std::system_error&) {
            return true;
        }
    }

private:
    pthread_attr_t previous_;
    bool saved_ = false;
    bool set_ = false;
};

}  // namespace qmx::test
