// The columns of orders.db's table, each with its SQL declaration and the
// part of a journaled order it holds; the table's CREATE text, the insert
// and its parameters are all made from this one list.
#pragma once

#include <string>
#include <string_view>

#include "model/order.hpp"

struct sqlite3_stmt;

namespace qmx::gui {

// One order version as the journal writes it.
struct OrderRow {
    const std::string& account_id;
    const Order& order;
    const std::string& raw_json;  // the whole order, as the page has it
};

// CREATE TABLE IF NOT EXISTS orders (...), as every orders.db holds it.
const std::string& orders_create_sql();
// INSERT OR REPLACE of the columns the journal fills, one parameter each.
const std::string& orders_insert_sql();
// Binds the row to the insert's parameters; an SQLite result code, or'ed.
int bind_order_row(sqlite3_stmt* insert, const OrderRow& row);

}  // namespace qmx::gui
