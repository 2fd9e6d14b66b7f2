// Every model header stands on its own.
#include "model/account.hpp"
#include "model/app_state.hpp"
#include "model/broker.hpp"
#include "model/broker_event.hpp"
#include "model/instrument.hpp"
#include "model/keyed_list.hpp"
#include "model/order.hpp"
#include "model/order_ticket.hpp"
#include "model/page_json.hpp"
#include "model/position.hpp"
#include "model/price_quote.hpp"
#include "model/record_debug.hpp"
#include "model/record_readers.hpp"
#include "model/short_locate.hpp"
#include "model/symbol_match.hpp"

#include <gtest/gtest.h>

TEST(ModelHeaders, StateAndSessionAreMovable) {
    qmx::AppState a;
    qmx::AppState b = a;
    EXPECT_EQ(a, b);
    qmx::BrokerSession s{std::move(b), nullptr, {}};
    qmx::BrokerSession t = std::move(s);
    EXPECT_FALSE(t.start_events);
}
