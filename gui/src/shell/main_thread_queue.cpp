/*
 * Passes jobs from any thread to a GLib context through a locked deque. The first post() into an
 * idle queue attaches one source, and later posts only append. When the loop calls drain(),
 * run_pending() takes the whole batch and runs it outside the lock, so a job may itself post; that
 * new job lands in a later batch.
 */
#include "shell/main_thread_queue.hpp"

#include <exception>
#include <string>

#include "base/debug_switch.hpp"

namespace qmx::gui {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create(GMainContext* context) {
    return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(context));
}

MainThreadQueue::MainThreadQueue(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())) {}

MainThreadQueue::~MainThreadQueue() { g_main_context_unref(context_); }

void MainThreadQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        jobs_.push_back(std::move(job));
        if (scheduled_) return;
        scheduled_ = true;
    }
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where busier sources could hold the jobs back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source keeps the queue alive until it has run.
    auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
    g_source_set_callback(source, &MainThreadQueue::drain, keep,
                          [](gpointer p) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(p); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void MainThreadQueue::close() {
    // Declared outside the locked block so the jobs are destroyed after the mutex is released; a
    // destructor that posts would otherwise deadlock.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(jobs_);
    }
}

gboolean MainThreadQueue::drain(gpointer self) {
    (*static_cast<std::shared_ptr<MainThreadQueue>*>(self))->run_pending();
    return G_SOURCE_REMOVE;
}

void MainThreadQueue::run_pending() {
    std::deque<Job> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(jobs_);
        // Reset under the same lock as the swap, so a post that misses this batch attaches a new
        // source.
        scheduled_ = false;
    }
    for (Job& job : batch) {
        // An exception must not unwind through the C main loop.
        try {
            if (job) job();
        } catch (const std::exception& e) {
            log_line(std::string("[shell] main-thread job failed: ") + e.what());
        } catch (...) {
            log_line("[shell] main-thread job failed");
        }
    }
}

}  // namespace qmx::gui
