/*
 * Turns a command's JSON arguments into a broker call and the call's result into a CommandAnswer.
 * Each command returns an argument error before it touches any state. The two that send orders
 * then read the account state and the broker through read_part, one lock at a time, and work on
 * what was copied out after the lock is released. An order therefore reflects the account as it
 * stood at that read, not at the moment the broker receives it.
 */
#include "commands/order_commands.hpp"

#include <cmath>

#include "base/debug_switch.hpp"
#include "commands/args.hpp"
#include "commands/broker_call.hpp"
#include "commands/log_text.hpp"
#include "commands/upper_case.hpp"
#include "kernel/gui_debug.hpp"
#include "model/order_check.hpp"

namespace qmx::gui {

std::optional<std::string> instrument_id_for(const AppState& state, const std::string& upper_symbol) {
    // The comparison is exact, so callers upper-case the symbol first; an instrument without a
    // symbol never matches.
    for (const auto& inst : state.instruments)
        if (inst.symbol && *inst.symbol == upper_symbol) return inst.id;
    return std::nullopt;
}

std::optional<PositionEffect> position_effect_for(const AppState& state, const std::string& upper_symbol,
                                                  std::optional<Side> side) {
    for (const auto& pos : state.positions) {
        if (!pos.symbol || *pos.symbol != upper_symbol) continue;
        // Only the first position in the symbol counts.
        if (!pos.quantity || !side) return std::nullopt;
        // Selling from +100 or buying against -100 is Closing. Only the signs are compared, so
        // selling 150 out of 100 is marked too, while a zero quantity matches neither side.
        if ((*pos.quantity > 0 && side == Side::Sell) || (*pos.quantity < 0 && side == Side::Buy))
            return PositionEffect::Closing;
        return std::nullopt;
    }
    return std::nullopt;
}

double closing_quantity(double net_quantity, double fraction) {
    double whole = std::abs(net_quantity);
    if (fraction >= 1.0) return whole;
    // Rounds up to whole shares: 101 at 0.5 is 50.5 and gives 51. Floating point counts as well:
    // 100 at 0.07 lands just above 7 and gives 8.
    double part = std::ceil(whole * fraction);
    // A zero or negative fraction still closes one share: 10 at 0 gives 1.
    if (part < 1.0) part = 1.0;
    // Caps the rounding for positions below one share: 0.3 at 0.5 rounds up to 1, then comes back
    // to 0.3.
    return std::min(part, whole);
}

namespace {

// `read` on one part of the state. An order starts on the dispatching thread
// (the window's main loop), which must never wait for a lock a slow step may
// hold: when the part is busy the order moves to a worker and waits there.
template <class T, class F>
Task<std::invoke_result_t<F&, T&>> read_part(Runtime& rt, Locked<T>& part, F read) {
    if (rt.running_here()) {
        if (auto value = part.try_with(read)) co_return std::move(*value);
        co_await rt.schedule();
    }
    // May block until the part is free, which is allowed here: the caller was off the dispatching
    // thread already or has just been moved.
    co_return part.with(read);
}

std::optional<std::string> effect_text(std::optional<PositionEffect> effect) {
    if (!effect) return std::nullopt;
    return std::string(position_effect_name(*effect));
}

Task<std::shared_ptr<Broker>> read_broker(GuiState& state) {
    // Copies the shared_ptr out under the lock, so the broker object outlives a session dropped
    // during the call. An empty pointer means no session.
    auto read = [](const std::shared_ptr<HeldSession>& held) {
        return held ? held->broker : std::shared_ptr<Broker>();
    };
    co_return co_await read_part(state.runtime, state.broker, std::move(read));
}

}  // namespace

Task<CommandAnswer> place_order_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    OrderTexts texts{args.text("symbol"),
                     args.text("side"),
                     args.text("orderType"),
                     args.number("quantity"),
                     args.optional_number("price"),
                     args.optional_number("stopPrice"),
                     args.text("tif")};
    if (args.failed()) co_return std::unexpected(args.error());

    // A log line may block on a full stderr: never on the dispatching thread.
    if (gui_debug_enabled() && ctx.state->runtime.running_here()) co_await ctx.state->runtime.schedule();
    // Written before the ticket's verdict is known, so an order refused later still shows its
    // texts as received.
    if (gui_debug_enabled())
        log_line("[order] place_order: symbol=" + texts.symbol + " side=" + texts.side + " type=" + texts.order_type +
                 " qty=" + plain_number(texts.quantity) + " price=" + tagged(texts.price) +
                 " stop=" + tagged(texts.stop_price) + " tif=" + texts.time_in_force);
    // A refused order still answers "Not connected" first, as it always has.
    auto ticket = read_order_ticket(texts);
    using Found = std::pair<std::optional<std::string>, std::optional<PositionEffect>>;
    // Only the look-up upper-cases the symbol. Without an account state both results stay empty,
    // and that alone does not stop the order. The captured references point into this coroutine's
    // frame, so they survive a move to a worker.
    auto look_up = [&](const std::optional<AppState>& held) -> Found {
        if (!held) return {};
        auto upper = upper_case(texts.symbol);
        return {instrument_id_for(*held, upper), position_effect_for(*held, upper, side_named(texts.side))};
    };
    auto [instrument_id, position_effect] = co_await read_part(ctx.state->runtime, ctx.state->account_state,
                                                               std::move(look_up));
    if (gui_debug_enabled())
        log_line("[order] instrument_id=" + tagged(instrument_id) +
                 " position_effect=" + tagged(effect_text(position_effect)));

    auto broker = co_await read_broker(*ctx.state);
    if (!broker) co_return std::unexpected(std::string(NOT_CONNECTED));
    if (!ticket) {
        // This refusal is logged even with debug output off, so the move off the dispatching
        // thread is needed here as well.
        if (ctx.state->runtime.running_here()) co_await ctx.state->runtime.schedule();
        log_line("[order] FAILED: " + ticket.error().display());
        co_return std::unexpected(ticket.error().display());
    }
    ticket->position_effect = position_effect;
    ticket->instrument_id = instrument_id;
    auto place = [order = std::move(*ticket)](Broker& b) { return b.place_order(order); };
    auto r = co_await run_on_broker(*ctx.state, std::move(broker), std::move(place));
    // A failure that carries no broker_error is answered without a log line here.
    if (!r && r.error().broker_error) log_line("[order] FAILED: " + r.error().broker_error->display());
    if (r && gui_debug_enabled()) log_line("[order] success: " + *r);
    co_return to_answer(std::move(r));
}

// The position is looked up before the broker is checked, so a symbol without a position gets its
// own message even when no session is open. Only a missing account state answers NOT_CONNECTED
// earlier.
Task<CommandAnswer> close_symbol_position_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto symbol = args.text("symbol");
    double fraction = args.number("fraction");
    auto price = args.optional_number("price");
    if (args.failed()) co_return std::unexpected(args.error());

    auto upper = upper_case(symbol);
    enum class Found { NoState, NoPosition, Zero, Net };
    double net = 0;
    auto find = [&](const std::optional<AppState>& held) {
        if (!held) return Found::NoState;
        for (const auto& pos : held->positions) {
            // A position may carry its name only as a position code, so either match is enough.
            // The first match decides, even when its quantity is zero.
            bool by_symbol = pos.symbol && *pos.symbol == upper;
            bool by_code = pos.position_key && pos.position_key->position_code &&
                           *pos.position_key->position_code == upper;
            if (!by_symbol && !by_code) continue;
            // A missing quantity counts as zero and ends in the zero-quantity error, so no order
            // is sent for it.
            net = pos.quantity.value_or(0);
            return net == 0 ? Found::Zero : Found::Net;
        }
        return Found::NoPosition;
    };
    Found found = co_await read_part(ctx.state->runtime, ctx.state->account_state, std::move(find));
    switch (found) {
        case Found::NoState: co_return std::unexpected(std::string(NOT_CONNECTED));
        case Found::NoPosition: co_return std::unexpected("No position found for " + symbol);
        case Found::Zero: co_return std::unexpected("Position for " + symbol + " has zero quantity");
        case Found::Net: break;
    }
    auto broker = co_await read_broker(*ctx.state);
    if (!broker) co_return std::unexpected(std::string(NOT_CONNECTED));
    // This is a second read, and the state may have changed since the first. If it is gone or
    // lists no such instrument, the order goes out without an id.
    auto instrument_of = [&](const std::optional<AppState>& held) {
        return held ? instrument_id_for(*held, upper) : std::nullopt;
    };
    auto instrument_id = co_await read_part(ctx.state->runtime, ctx.state->account_state, std::move(instrument_of));
    // The side opposes the position and the size comes from closing_quantity: net 101 at 0.5
    // without a price becomes a Market Sell of 51, net -200 at 0.25 with price 12.5 a Limit Buy of
    // 50.
    OrderTicket order{upper,
                      net > 0 ? Side::Sell : Side::Buy,
                      price ? OrderType::Limit : OrderType::Market,
                      closing_quantity(net, fraction),
                      price,
                      std::nullopt,
                      TimeInForce::Day,
                      PositionEffect::Closing,
                      instrument_id};
    auto place = [order = std::move(order)](Broker& b) { return b.place_order(order); };
    co_return to_answer(co_await run_on_broker(*ctx.state, std::move(broker), std::move(place)));
}

Task<CommandAnswer> cancel_order_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto chain_id = args.text("orderChainId");
    if (args.failed()) co_return std::unexpected(args.error());
    // Checked ahead of the account, so a missing session is the error reported when both are
    // absent.
    auto broker = held_broker(*ctx.state);
    if (!broker) co_return std::unexpected(std::string(NOT_CONNECTED));
    auto account_id = ctx.state->account_state.with(
        [](const std::optional<AppState>& held) { return held ? held->current_account_id() : std::nullopt; });
    if (!account_id) co_return std::unexpected(std::string("No account ID available"));
    auto cancel = [account = *account_id, chain_id](Broker& b) { return b.cancel_order(account, chain_id); };
    co_return to_answer(co_await run_on_broker(*ctx.state, std::move(broker), std::move(cancel)));
}

// Passes code and symbol on as given, without upper-casing or an account look-up. call_broker
// receives the state instead of a broker, so no connection check stands here.
Task<CommandAnswer> close_position_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto code = args.text("positionCode");
    auto symbol = args.text("symbol");
    if (args.failed()) co_return std::unexpected(args.error());
    auto close = [code, symbol](Broker& b) { return b.close_position(code, symbol); };
    co_return to_answer(co_await call_broker(ctx.state, std::move(close)));
}

}  // namespace qmx::gui
