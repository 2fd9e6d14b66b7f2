// Shared by the IBKR adapter's tests: short timings, settings that point at a
// fake TWS, and bounded waits for broker events.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "config/config.hpp"
#include "ibkr/connect.hpp"
#include "model/broker.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace qmx::ibkr::test {

using namespace std::chrono_literals;

inline IbkrTimings fast_timings() {
    IbkrTimings t;
    t.client.connect = 2000ms;
    t.client.handshake = 2000ms;
    t.client.request = 2000ms;
    t.client.cancel = 300ms;
    t.client.messages_per_second = 1000;
    t.client.symbol_search_gap = 0ms;
    t.position_poll = 100ms;
    t.order_poll = 10ms;
    t.pnl_switch_check = 20ms;
    return t;
}

inline Config config_for(const fake_tws::FakeTws& fake, std::optional<std::string> account = std::nullopt) {
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = fake.address();
    c.account.id = std::move(account);
    return c;
}

// Waits (bounded) for the first event that satisfies `match`; earlier ones are dropped.
inline std::optional<BrokerEvent> wait_for_event(Receiver<BrokerEvent>& rx,
                                                 const std::function<bool(const BrokerEvent&)>& match,
                                                 std::chrono::milliseconds timeout = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        std::optional<BrokerEvent> e;
        auto s = rx.recv_for(left, e);
        if (s != RecvStatus::Value) return std::nullopt;
        if (match(*e)) return e;
    }
}

template <class T>
std::optional<T> wait_for(Receiver<BrokerEvent>& rx, std::function<bool(const T&)> match = nullptr,
                          std::chrono::milliseconds timeout = 10000ms) {  // wide: ASan on a loaded 2-core machine
    auto e = wait_for_event(
        rx, [&](const BrokerEvent& ev) { return std::holds_alternative<T>(ev) && (!match || match(std::get<T>(ev))); },
        timeout);
    if (!e) return std::nullopt;
    return std::get<T>(std::move(*e));
}

}  // namespace qmx::ibkr::test
