/*
 * Answers two page commands, a symbol lookup and a quote subscription. The lookup tries three
 * sources in order and stops at the first that answers: the instruments in account_state, the
 * broker's symbol search, then the broker's instrument details. The query is upper-cased once and
 * used for all three. Both broker calls run on the blocking pool, and a failed search is
 * remembered until the details call decides whether the user sees it. A hit from any source is
 * reduced to a SymbolInfo and encoded as JSON.
 */
#include "commands/search_commands.hpp"

#include "base/debug_switch.hpp"
#include "base/debug_text.hpp"
#include "commands/args.hpp"
#include "commands/broker_call.hpp"
#include "commands/log_text.hpp"
#include "commands/upper_case.hpp"
#include "json/json_writer.hpp"
#include "kernel/gui_debug.hpp"

namespace qmx::gui {

std::optional<std::string> borrow_status_from_fields(const std::optional<TextMap>& fields) {
    if (!fields) return std::nullopt;
    // The first matching key in map order decides, and only the exact text "true" gives ETB:
    // "false", "TRUE" or an empty value all give HTB.
    for (const auto& [key, value] : *fields)
        if (key.find("EASY_TO_BORROW") != std::string::npos) return value == "true" ? "ETB" : "HTB";
    return std::nullopt;
}

namespace {

struct SymbolInfo {
    std::string symbol;
    std::string description;
    std::optional<std::string> borrow_status;
};

std::string encode(const SymbolInfo& info) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("symbol").string(info.symbol).key("description").string(info.description);
    if (info.borrow_status) w.key("borrow_status").string(*info.borrow_status);
    w.end_object();
    return out;
}

std::string tagged_fields(const std::optional<TextMap>& fields) {
    return debug_optional(fields, [](std::string& out, const TextMap& map) {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, v] : map) {
            if (!first) out += ", ";
            first = false;
            append_quoted_as_is(out, k);
            out += ": ";
            append_quoted_as_is(out, v);
        }
        out.push_back('}');
    });
}

void debug(const std::string& line) {
    if (gui_debug_enabled()) log_line(line);
}

SymbolInfo from_instrument(const Instrument& inst) {
    return {inst.symbol.value_or(""), inst.description.value_or(""), borrow_status_from_fields(inst.additional_fields)};
}

}  // namespace

Task<CommandAnswer> search_symbol_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto query = args.text("query");
    if (args.failed()) co_return std::unexpected(args.error());
    const std::string upper = upper_case(query);

    auto local = ctx.state->account_state.with([&](const std::optional<AppState>& held) -> std::optional<SymbolInfo> {
        if (!held) return std::nullopt;
        debug("[search] looking for '" + upper + "' in " + std::to_string(held->instruments.size()) +
              " local instruments");
        // Points into the held list, so it must not leave this callback; the result goes out as a
        // SymbolInfo copy.
        const Instrument* found = nullptr;
        for (const auto& inst : held->instruments)
            if (inst.symbol && *inst.symbol == upper) {
                found = &inst;
                break;
            }
        // Prefix matching starts only after the whole list had no exact match: with AAPL listed
        // before AA, the query "aa" gives AA, and without AA it gives AAPL. This pass also
        // upper-cases the held symbol, so one stored in lower case is found here and not above.
        if (!found)
            for (const auto& inst : held->instruments)
                if (inst.symbol && upper_case(*inst.symbol).starts_with(upper)) {
                    found = &inst;
                    break;
                }
        if (!found) {
            debug("[search] not found locally, falling back to REST");
            return std::nullopt;
        }
        debug("[search] found locally: " + tagged(found->symbol) +
              " additionalFields=" + tagged_fields(found->additional_fields));
        return from_instrument(*found);
    });
    // A local hit needs no broker, so it is answered even when none is held.
    if (local) co_return encode(*local);

    auto broker = held_broker(*ctx.state);
    if (!broker) co_return std::unexpected(std::string(NOT_CONNECTED));
    auto suggest = [broker, upper] { return broker->search_symbol(upper); };
    auto matches = co_await ctx.state->runtime.blocking(std::move(suggest));
    // The outer result fails when the task threw or got no thread; the broker's own error sits in
    // the inner one, tested below.
    if (!matches) co_return std::unexpected("Task join error: " + matches.error());
    // A search that failed is not a search that found nothing: unless the
    // instrument details answer, the user is told it failed.
    std::optional<std::string> search_failure;
    if (!*matches) {
        const CoreError& failure = matches->error();
        debug("[search] /api/suggest failed: " + failure.display() + ", trying /api/instruments/info");
        // A broker whose search already says so (TWS) is not told twice.
        search_failure = failure.text.starts_with("Symbol search failed: ")
                             ? failure.text
                             : "Symbol search failed: " + failure.display();
    } else if ((*matches)->empty()) {
        debug("[search] /api/suggest returned empty for '" + upper + "'");
    } else {
        const auto& list = **matches;
        // The list is not empty here, so front() is valid; the broker's first match stands unless
        // some entry equals the upper-cased query exactly.
        const SymbolMatch* chosen = &list.front();
        for (const auto& m : list)
            if (m.symbol && *m.symbol == upper) {
                chosen = &m;
                break;
            }
        debug("[search] /api/suggest found: " + tagged(chosen->symbol));
        // No borrow status is taken from a match, so this answer has no borrow_status key.
        co_return encode(SymbolInfo{chosen->symbol.value_or(""), chosen->description.value_or(""), std::nullopt});
    }
    auto describe = [broker, upper] { return broker->get_instrument_info(upper); };
    auto info = co_await ctx.state->runtime.blocking(std::move(describe));
    if (!info) co_return std::unexpected("Task join error: " + info.error());
    if (!*info) {
        debug("[search] REST get_instrument_info failed: " + info->error().display());
        // After a failed search the user gets that error, not this one; after an empty search the
        // answer is null.
        if (search_failure) co_return std::unexpected(*search_failure);
        co_return JSON_NULL;
    }
    debug("[search] REST instruments/info found: " + tagged((*info)->symbol) +
          " additionalFields=" + tagged_fields((*info)->additional_fields));
    co_return encode(from_instrument(**info));
}

Task<CommandAnswer> subscribe_quotes_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto symbols = args.text_list("symbols");
    if (args.failed()) co_return std::unexpected(args.error());
    // The symbols go to the broker as read, without the upper-casing the lookup does.
    auto subscribe = [symbols](Broker& b) { return b.subscribe_quotes(symbols); };
    co_return to_answer(co_await call_broker(ctx.state, std::move(subscribe), "Subscribe failed: "));
}

}  // namespace qmx::gui
