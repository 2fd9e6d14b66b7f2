// Holds page events back while no page is ready to listen: from the start of
// every load until the loaded document says its listeners are in place.
// Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kernel/app_handle.hpp"

namespace qmx::gui {

// Enough for any start-up burst; a page that never becomes ready must not
// make the backlog grow without end.
inline constexpr std::size_t EVENT_BACKLOG_LIMIT = 4096;

struct PageEvent {
    std::string name;
    std::string payload_json;
    // Fired once the page has taken the event; dropped with it otherwise.
    DeliveryNotice taken = {};
};

class PageEventGate {
public:
    explicit PageEventGate(std::size_t limit = EVENT_BACKLOG_LIMIT) : limit_(limit) {}

    // A load began: events wait, and a ready from the old document is ignored.
    void load_started();
    // The new document replaced the old one; its ready counts from now on.
    void load_committed();
    // The document's listeners are in place: the backlog, in emit order, to
    // deliver now. Empty when the ready does not come from the current page.
    std::vector<PageEvent> page_ready();

    // The event to deliver now, or nothing when it has to wait.
    std::optional<PageEvent> offer(PageEvent event);

    bool ready() const { return phase_ == Phase::Ready; }
    std::size_t waiting() const { return backlog_.size(); }
    std::size_t dropped() const { return dropped_; }

private:
    enum class Phase { Loading, Committed, Ready };
    Phase phase_ = Phase::Loading;
    std::deque<PageEvent> backlog_;
    std::size_t limit_;
    std::size_t dropped_ = 0;
};

}  // namespace qmx::gui
