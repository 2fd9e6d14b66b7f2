// Hands work from any thread to the GLib main loop, run there strictly in the
// order it was posted: command answers and page events share this one queue,
// so an event emitted before an answer reaches the page first.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qmx::gui {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
public:
    using Job = std::move_only_function<void()>;

    // Jobs run on `context`'s loop (the default context when null).
    static std::shared_ptr<MainThreadQueue> create(GMainContext* context = nullptr);
    ~MainThreadQueue();

    // From any thread. After close() the job is dropped unrun.
    void post(Job job);
    // The loop is ending: drop what waits, refuse what comes.
    void close();

private:
    explicit MainThreadQueue(GMainContext* context);
    static gboolean drain(gpointer self);
    void run_pending();

    GMainContext* context_;
    std::mutex mutex_;
    // guarded by mutex_
    std::deque<Job> jobs_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace qmx::gui
