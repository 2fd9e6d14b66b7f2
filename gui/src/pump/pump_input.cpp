#include "pump/pump_input.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace qmx::gui {

namespace {

// The kind and account of a whole list; none for other events.
std::optional<std::string> list_key(const BrokerEvent& event) {
    if (auto* o = std::get_if<event::Orders>(&event)) return "orders:" + o->account_id;
    if (auto* p = std::get_if<event::Positions>(&event)) return "positions:" + p->account_id;
    return std::nullopt;
}

// An account change, after which the lists meet another picture, or a relay,
// before which the page gets the picture of the events ahead of it.
bool ends_supersession(const BrokerEvent& event) {
    return std::holds_alternative<event::Accounts>(event) || std::holds_alternative<event::AccountSwitched>(event) ||
           std::holds_alternative<event::ShortLocateUpdate>(event) ||
           std::holds_alternative<event::ShortLocateDestinations>(event);
}

}  // namespace

void PumpInput::take(std::deque<BrokerEvent>& received) {
    for (BrokerEvent& event : received) {
        const std::uint64_t number = popped_ + waiting_.size();
        if (ends_supersession(event)) {
            last_list_.clear();
        } else if (auto key = list_key(event)) {
            auto [last, first] = last_list_.try_emplace(std::move(*key), number);
            if (!first) {
                if (last->second >= popped_) waiting_[last->second - popped_].superseded = true;
                last->second = number;
            }
        }
        waiting_.push_back({std::move(event)});
    }
    received.clear();
}

WaitingEvent PumpInput::pop() {
    WaitingEvent out = std::move(waiting_.front());
    waiting_.pop_front();
    ++popped_;
    return out;
}

}  // namespace qmx::gui
