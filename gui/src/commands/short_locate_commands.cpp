/*
 * Answers the short-locate pane. The destinations come straight from the held account state as a
 * JSON array, while requesting, accepting and declining first read their arguments and then go to
 * the broker. A bad argument ends those commands before the broker is looked up, so it is reported
 * even when not connected.
 */
#include "commands/short_locate_commands.hpp"

#include "commands/args.hpp"
#include "commands/broker_call.hpp"
#include "commands/upper_case.hpp"
#include "json/json_writer.hpp"

namespace qmx::gui {

Task<CommandAnswer> get_short_locate_destinations_command(CommandContext ctx) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    // With no account state held nothing is written between the brackets, so the answer is [] and
    // not an error.
    ctx.state->account_state.with([&](const std::optional<AppState>& held) {
        if (held)
            for (const auto& d : held->short_locate_destinations) w.string(d);
    });
    w.end_array();
    co_return out;
}

Task<CommandAnswer> request_short_locate_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto symbol = args.text("symbol");
    auto quantity = args.integer("quantity");
    auto destination = args.text("destination");
    if (args.failed()) co_return std::unexpected(args.error());
    auto broker = held_broker(*ctx.state);
    if (!broker) co_return std::unexpected(std::string(NOT_CONNECTED));
    // The closure owns its values, with the symbol upper-cased first: "aapl" is requested as
    // "AAPL".
    auto request = [upper = upper_case(symbol), quantity, destination](Broker& b) {
        return b.request_short_locate(upper, quantity, destination);
    };
    co_return to_answer(co_await run_on_broker(*ctx.state, std::move(broker), std::move(request)));
}

namespace {

// accept and decline differ only in the operation they call.
template <class F>
Task<CommandAnswer> locate_decision(CommandContext ctx, F op) {
    ArgReader args(ctx.command, ctx.args_json);
    auto locate_id = args.text("locateId");
    if (args.failed()) co_return std::unexpected(args.error());
    auto decide = [op, locate_id](Broker& b) { return op(b, locate_id); };
    co_return to_answer(co_await call_broker(ctx.state, std::move(decide)));
}

}  // namespace

Task<CommandAnswer> accept_short_locate_command(CommandContext ctx) {
    // Not a coroutine itself: ctx is moved into locate_decision's frame, which keeps it alive
    // after this function returns.
    return locate_decision(std::move(ctx), [](Broker& b, const std::string& id) { return b.accept_short_locate(id); });
}

Task<CommandAnswer> decline_short_locate_command(CommandContext ctx) {
    return locate_decision(std::move(ctx), [](Broker& b, const std::string& id) { return b.decline_short_locate(id); });
}

}  // namespace qmx::gui
