/*
 * Builds the orders table's CREATE text, its insert statement and the binding of a row from one
 * constant column list. Both the insert text and the binder walk that list in order and skip
 * columns without a bind function, which keeps placeholder numbers and bound values in step. The
 * two SQL texts are built on first use and then kept.
 */
#include "journal/order_columns.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>

namespace qmx::gui {

namespace {

int bind_value(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the row's strings need not
    // outlive the bind. An empty string is stored as empty text; only an absent value becomes
    // NULL.
    return v ? sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT)
             : sqlite3_bind_null(s, i);
}
int bind_value(sqlite3_stmt* s, int i, const std::optional<double>& v) {
    return v ? sqlite3_bind_double(s, i, *v) : sqlite3_bind_null(s, i);
}
int bind_value(sqlite3_stmt* s, int i, const std::optional<int64_t>& v) {
    return v ? sqlite3_bind_int64(s, i, *v) : sqlite3_bind_null(s, i);
}
int bind_value(sqlite3_stmt* s, int i, const std::optional<bool>& v) {
    return v ? sqlite3_bind_int64(s, i, *v ? 1 : 0) : sqlite3_bind_null(s, i);
}
int bind_value(sqlite3_stmt* s, int i, const std::string& v) {
    return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

using Bind = int (*)(sqlite3_stmt*, int, const OrderRow&);

struct Column {
    std::string_view name;
    std::string_view declaration;  // type and constraints
    Bind bind = nullptr;           // none: SQLite fills the column itself
};

// The member pointer is a template argument, so the lambda captures nothing and converts to a
// plain function pointer. The member's type picks the bind_value overload.
template <auto Member>
constexpr Column order_column(std::string_view name, std::string_view declaration) {
    return {name, declaration,
            [](sqlite3_stmt* s, int i, const OrderRow& r) { return bind_value(s, i, r.order.*Member); }};
}

// The order here sets both the table layout and the parameter numbers, and existing tables are not
// altered by CREATE TABLE IF NOT EXISTS.
constexpr std::array COLUMNS{
    Column{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    Column{"logged_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
    Column{"account_id", "TEXT",
           [](sqlite3_stmt* s, int i, const OrderRow& r) { return bind_value(s, i, r.account_id); }},
    order_column<&Order::order_id>("order_id", "TEXT"),
    order_column<&Order::order_chain_id>("order_chain_id", "TEXT"),
    order_column<&Order::version>("version", "INTEGER"),
    order_column<&Order::instrument>("instrument", "TEXT"),
    order_column<&Order::side>("side", "TEXT"),
    order_column<&Order::order_type>("order_type", "TEXT"),
    order_column<&Order::status>("status", "TEXT"),
    order_column<&Order::final_status>("final_status", "INTEGER"),
    order_column<&Order::quantity>("quantity", "REAL"),
    order_column<&Order::limit_price>("limit_price", "REAL"),
    order_column<&Order::average_price>("average_price", "REAL"),
    order_column<&Order::filled_quantity>("filled_quantity", "REAL"),
    order_column<&Order::tif>("tif", "TEXT"),
    order_column<&Order::issue_time>("issue_time", "TEXT"),
    order_column<&Order::transaction_time>("transaction_time", "TEXT"),
    Column{"raw_json", "TEXT", [](sqlite3_stmt* s, int i, const OrderRow& r) { return bind_value(s, i, r.raw_json); }},
};

// The CREATE text lines its declarations up after the longest name.
constexpr size_t NAME_WIDTH = 17;

std::string make_create_sql() {
    std::string sql = "CREATE TABLE IF NOT EXISTS orders (\n";
    for (const Column& c : COLUMNS) {
        sql.append(12, ' ').append(c.name);
        // Pads to the declaration column: "id" gets 15 spaces, "transaction_time" gets 1. A name
        // of 17 or more characters still gets one space.
        sql.append(c.name.size() < NAME_WIDTH ? NAME_WIDTH - c.name.size() : 1, ' ');
        sql.append(c.declaration).append(",\n");
    }
    sql += "            UNIQUE(order_id, version)\n        );";
    return sql;
}

std::string make_insert_sql() {
    std::string names;
    std::string params;
    int n = 0;
    for (const Column& c : COLUMNS) {
        if (c.bind == nullptr) continue;
        // n counts bound columns only: id and logged_at are skipped, so account_id becomes ?1,
        // order_id ?2 and raw_json ?17.
        if (n++ > 0) {
            names += ", ";
            params += ", ";
        }
        names.append(c.name);
        params += '?';
        params += std::to_string(n);
    }
    // A row whose order_id and version are already stored replaces the old one and gets a new id
    // and logged_at. SQLite treats NULLs as distinct in UNIQUE, so rows lacking either value are
    // always added.
    return "INSERT OR REPLACE INTO orders (" + names + ") VALUES (" + params + ")";
}

}  // namespace

const std::string& orders_create_sql() {
    static const std::string sql = make_create_sql();
    return sql;
}

const std::string& orders_insert_sql() {
    static const std::string sql = make_insert_sql();
    return sql;
}

int bind_order_row(sqlite3_stmt* insert, const OrderRow& row) {
    int rc = SQLITE_OK;
    int i = 0;
    // SQLITE_OK is 0, so the result stays 0 only if every bind succeeded; several failures can
    // merge into a value that matches none of them.
    for (const Column& c : COLUMNS)
        if (c.bind != nullptr) rc |= c.bind(insert, ++i, row);
    return rc;
}

}  // namespace qmx::gui
