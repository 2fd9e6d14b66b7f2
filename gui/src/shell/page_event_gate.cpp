/*
 * Steps through Loading, Committed and Ready, queueing events in every phase but the last.
 */
#include "shell/page_event_gate.hpp"

namespace qmx::gui {

void PageEventGate::load_started() { phase_ = Phase::Loading; }

void PageEventGate::load_committed() {
    // A commit counts only after a start, so a stray one cannot close a gate that is already
    // Ready.
    if (phase_ == Phase::Loading) phase_ = Phase::Committed;
}

std::vector<PageEvent> PageEventGate::page_ready() {
    if (phase_ != Phase::Committed) return {};
    phase_ = Phase::Ready;
    std::vector<PageEvent> out(std::make_move_iterator(backlog_.begin()), std::make_move_iterator(backlog_.end()));
    backlog_.clear();
    return out;
}

std::optional<PageEvent> PageEventGate::offer(PageEvent event) {
    if (phase_ == Phase::Ready) return event;
    // With a limit of 3, offering 1 to 5 drops 1 and 2.
    if (backlog_.size() >= limit_) {
        backlog_.pop_front();  // the oldest is the most likely to be stale
        ++dropped_;
    }
    backlog_.push_back(std::move(event));
    return std::nullopt;
}

}  // namespace qmx::gui
