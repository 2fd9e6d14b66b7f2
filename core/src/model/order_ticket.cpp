/*
 * Holds the fixed tables that pair each order value with the page's text for it, and looks them up
 * in both directions. Since both directions read the same row, a name and its value cannot drift
 * apart. A new enum value needs a row here, and the table's count raised to match.
 */
#include "model/order_ticket.hpp"

namespace qmx {

namespace {

template <class E, size_t N>
using Names = CarryTable<E, std::string_view, N>;

// The names are views of string literals, so a returned name stays valid for the whole run of the
// program.
constexpr Names<Side, 2> SIDES{{{Side::Buy, "BUY"}, {Side::Sell, "SELL"}}};
constexpr Names<OrderType, 5> ORDER_TYPES{{{OrderType::Limit, "LIMIT"},
                                           {OrderType::Market, "MARKET"},
                                           {OrderType::Stop, "STOP"},
                                           {OrderType::StopLimit, "STOP_LIMIT"},
                                           {OrderType::StopMarket, "STOP_MARKET"}}};
constexpr Names<TimeInForce, 8> TIMES_IN_FORCE{{{TimeInForce::Day, "DAY"},
                                                {TimeInForce::Gtc, "GTC"},
                                                {TimeInForce::Ioc, "IOC"},
                                                {TimeInForce::Gtd, "GTD"},
                                                {TimeInForce::Opg, "OPG"},
                                                {TimeInForce::Fok, "FOK"},
                                                {TimeInForce::Dtc, "DTC"},
                                                {TimeInForce::Auc, "AUC"}}};
constexpr Names<PositionEffect, 2> POSITION_EFFECTS{
    {{PositionEffect::Opening, "OPENING"}, {PositionEffect::Closing, "CLOSING"}}};

template <class E, size_t N>
std::string_view name_in(const Names<E, N>& names, E value) {
    // A value with no row gives an empty name, not an error.
    return carried(names, value).value_or(std::string_view());
}

template <class E, size_t N>
std::optional<E> value_in(const Names<E, N>& names, std::string_view text) {
    // The match is exact, case included: "GTC" finds its row, "gtc" finds none.
    for (const auto& [v, name] : names)
        if (name == text) return v;
    return std::nullopt;
}

}  // namespace

std::string_view side_name(Side side) { return name_in(SIDES, side); }
std::string_view order_type_name(OrderType type) { return name_in(ORDER_TYPES, type); }
std::string_view time_in_force_name(TimeInForce tif) { return name_in(TIMES_IN_FORCE, tif); }
std::string_view time_in_force_name(const TicketTimeInForce& tif) {
    // This view points into the text held by tif, so it must not be used after that object is
    // changed or destroyed.
    if (const auto* unknown = std::get_if<UnknownTimeInForce>(&tif)) return unknown->text;
    return time_in_force_name(std::get<TimeInForce>(tif));
}
std::string_view position_effect_name(PositionEffect effect) { return name_in(POSITION_EFFECTS, effect); }

std::optional<Side> side_named(std::string_view text) { return value_in(SIDES, text); }
std::optional<OrderType> order_type_named(std::string_view text) { return value_in(ORDER_TYPES, text); }
std::optional<TimeInForce> time_in_force_named(std::string_view text) { return value_in(TIMES_IN_FORCE, text); }

}  // namespace qmx
