// The common shape of a command that calls the broker: "Not connected" when
// no session is held, the call on the blocking pool with the command's own
// reference to the broker, "Task join error: {}", and the broker's error text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/command_context.hpp"
#include "kernel/gui_state.hpp"
#include "kernel/task.hpp"

namespace qmx::gui {

inline constexpr std::string_view NOT_CONNECTED = "Not connected";

// Why a broker call gave no value: the page's text, and the broker's own
// error when it was the broker that answered.
struct CallFailure {
    std::string answer;
    std::optional<CoreError> broker_error;
};

template <class T>
using CallResult = std::expected<T, CallFailure>;

template <class F>
using BrokerCallValue = typename std::invoke_result_t<F&, Broker&>::value_type;

// op: (Broker&) -> Result<T>, run on the blocking pool with the command's own
// reference to the broker. A broker error is answered as `wrap` followed by
// its display text.
template <class F>
Task<CallResult<BrokerCallValue<F>>> run_on_broker(GuiState& state, std::shared_ptr<Broker> broker, F op,
                                                   std::string wrap = {}) {
    auto call = [broker = std::move(broker), op = std::move(op)]() mutable { return op(*broker); };
    auto joined = co_await state.runtime.blocking(std::move(call));
    if (!joined) co_return std::unexpected(CallFailure{"Task join error: " + joined.error(), std::nullopt});
    if (!*joined) co_return std::unexpected(CallFailure{wrap + joined->error().display(), joined->error()});
    if constexpr (std::is_void_v<BrokerCallValue<F>>)
        co_return CallResult<void>{};
    else
        co_return std::move(**joined);
}

// The whole frame: "Not connected" when no session is held, else run_on_broker.
template <class F>
Task<CallResult<BrokerCallValue<F>>> call_broker(std::shared_ptr<GuiState> state, F op, std::string wrap = {}) {
    auto broker = held_broker(*state);
    if (!broker) co_return std::unexpected(CallFailure{std::string(NOT_CONNECTED), std::nullopt});
    co_return co_await run_on_broker(*state, std::move(broker), std::move(op), std::move(wrap));
}

// A broker answer for the page: null for nothing, a text as a JSON string.
template <class T>
CommandAnswer to_answer(CallResult<T> r) {
    if (!r) return std::unexpected(std::move(r.error().answer));
    if constexpr (std::is_void_v<T>)
        return std::string("null");
    else
        return json_text(*r);
}

}  // namespace qmx::gui
