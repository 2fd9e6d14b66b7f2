#include "journal/orders_db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "journal/order_columns.hpp"
#include "model/page_json.hpp"

namespace qmx::gui {

namespace {

// The write-ahead log is copied into the database once it holds 64 pages,
// and cut back to 256 KiB when it starts over: it never grows into the room
// the database needs (on a small disk it would fill it, and then no
// checkpoint could make room again).
constexpr const char* ORDERS_DB_WAL_LIMIT = "PRAGMA wal_autocheckpoint=64; PRAGMA journal_size_limit=262144;";

std::string exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return {};
    std::string text = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return text.empty() ? "unknown error" : text;
}

bool is_link_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::string link_refused(const std::string& path) { return path + " is a symbolic link; it is not written through"; }

// The journal is the trader's orders: the file is the user's alone (SQLite
// gives its -wal and -shm the same mode), and a link planted at the file or
// at its -wal or -shm is refused, named as the caller knows it, not written
// through. `dir` is the folder it lies in. Other failures are left for
// SQLite to report.
std::expected<void, std::string> prepare_files(int dir, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    for (const char* suffix : {"-wal", "-shm"})
        if (is_link_at(dir, name + suffix)) return std::unexpected(link_refused(path.string() + suffix));
    int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP && is_link_at(dir, name)) return std::unexpected(link_refused(path.string()));
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return {};
}

// A link on the way to the folder is the user's own layout (a linked home
// or settings folder): it is resolved here, the journal's names are checked
// in the folder it leads to, and SQLite opens the file there, where it
// follows no link at all. Answers the path SQLite opens.
std::expected<std::filesystem::path, std::string> resolve_and_prepare(const std::filesystem::path& path) {
    const std::filesystem::path given = path.has_parent_path() ? path.parent_path() : ".";
    std::error_code ec;
    auto folder = std::filesystem::canonical(given, ec);
    if (ec) return std::unexpected(given.string() + ": " + ec.message());
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::unexpected(folder.string() + ": " + std::generic_category().message(errno));
    auto prepared = prepare_files(dir, path);
    ::close(dir);
    if (!prepared) return std::unexpected(prepared.error());
    return folder / path.filename();
}

}  // namespace

std::expected<OrdersDb, std::string> OrdersDb::open(const std::filesystem::path& path, const OrdersDbOpened& opened) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected("Failed to create DB directory: " + ec.message() + " (os error " +
                                   std::to_string(ec.value()) + ")");
    }
    auto resolved = resolve_and_prepare(path);
    if (!resolved) return std::unexpected("Failed to open orders DB: " + resolved.error());
    OrdersDb out;
    int rc = sqlite3_open_v2(resolved->c_str(), &out.db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string text = out.db_ ? sqlite3_errmsg(out.db_) : sqlite3_errstr(rc);
        return std::unexpected("Failed to open orders DB: " + text);
    }
    sqlite3_busy_timeout(out.db_, ORDERS_DB_BUSY_TIMEOUT_MS);
    if (opened) opened(out.db_);
    if (auto e = exec(out.db_, "PRAGMA journal_mode=WAL;"); !e.empty())
        return std::unexpected("Failed to set WAL mode: " + e);
    exec(out.db_, ORDERS_DB_WAL_LIMIT);
    if (auto e = exec(out.db_, orders_create_sql().c_str()); !e.empty())
        return std::unexpected("Failed to create orders table: " + e);
    return out;
}

OrdersDb::OrdersDb(OrdersDb&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      insert_(std::exchange(o.insert_, nullptr)),
      begin_(std::exchange(o.begin_, nullptr)),
      commit_(std::exchange(o.commit_, nullptr)),
      full_(std::exchange(o.full_, false)),
      held_elsewhere_(std::exchange(o.held_elsewhere_, false)) {}

OrdersDb& OrdersDb::operator=(OrdersDb&& o) noexcept {
    if (this != &o) {
        this->~OrdersDb();
        db_ = std::exchange(o.db_, nullptr);
        insert_ = std::exchange(o.insert_, nullptr);
        begin_ = std::exchange(o.begin_, nullptr);
        commit_ = std::exchange(o.commit_, nullptr);
        full_ = std::exchange(o.full_, false);
        held_elsewhere_ = std::exchange(o.held_elsewhere_, false);
    }
    return *this;
}

OrdersDb::~OrdersDb() {
    for (sqlite3_stmt* s : {insert_, begin_, commit_})
        if (s) sqlite3_finalize(s);
    if (db_) sqlite3_close_v2(db_);
    insert_ = begin_ = commit_ = nullptr;
    db_ = nullptr;
}

OrdersDb::Failure OrdersDb::failure(int code) const {
    std::string text = sqlite3_errmsg(db_);
    return {code, text.empty() ? std::string(sqlite3_errstr(code)) : text};
}

namespace {

std::expected<void, int> prepare(sqlite3* db, sqlite3_stmt*& statement, const char* sql) {
    if (statement) return {};
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc == SQLITE_OK) return {};
    statement = nullptr;
    return std::unexpected(rc);
}

// Errors that belong to one order and come back on every try.
bool refused_order(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_TOOBIG || primary == SQLITE_MISMATCH;
}

}  // namespace

std::expected<void, OrdersDb::Failure> OrdersDb::run(sqlite3_stmt*& statement, const char* sql) {
    if (auto p = prepare(db_, statement, sql); !p) return std::unexpected(failure(p.error()));
    int step = sqlite3_step(statement);
    auto out = step == SQLITE_DONE ? std::expected<void, Failure>() : std::unexpected(failure(step));
    sqlite3_reset(statement);
    return out;
}

std::expected<void, std::string> OrdersDb::write_batch(const std::string& account_id, const std::vector<Order>& orders,
                                                       std::vector<std::string>& refused) {
    // IMMEDIATE: the write lock is taken (or waited for) before the first row.
    if (auto b = run(begin_, "BEGIN IMMEDIATE"); !b) return abandon(b.error());
    for (const auto& order : orders) {
        auto r = insert(account_id, order);
        if (r) continue;
        if (refused_order(r.error().code)) {
            refused.push_back(std::move(r.error().text));
            continue;
        }
        return abandon(r.error());
    }
    if (auto c = run(commit_, "COMMIT"); !c) return abandon(c.error());
    return {};
}

std::unexpected<std::string> OrdersDb::abandon(const Failure& f) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);  // may already be rolled back
    if ((f.code & 0xff) == SQLITE_FULL) full_ = true;
    held_elsewhere_ = (f.code & 0xff) == SQLITE_BUSY || (f.code & 0xff) == SQLITE_LOCKED;
    return std::unexpected(f.text);
}

void OrdersDb::reclaim() {
    // What the write-ahead log holds goes into the database (a few pages),
    // then the log is cut to nothing: the room it had grown into is free.
    sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
}

std::expected<void, OrdersDb::Failure> OrdersDb::insert(const std::string& account_id, const Order& o) {
    if (auto p = prepare(db_, insert_, orders_insert_sql().c_str()); !p) return std::unexpected(failure(p.error()));
    std::string raw = serialize_order(o);
    sqlite3_stmt* s = insert_;
    int rc = sqlite3_clear_bindings(s);
    rc |= bind_order_row(s, OrderRow{account_id, o, raw});
    if (rc != SQLITE_OK) {
        auto f = failure(sqlite3_errcode(db_));
        sqlite3_reset(s);
        return std::unexpected(f);
    }
    int step = sqlite3_step(s);
    std::optional<Failure> step_error;
    if (step == SQLITE_ROW)
        step_error = Failure{SQLITE_MISMATCH, "the insert produced a row"};
    else if (step != SQLITE_DONE)
        step_error = failure(step);
    int reset = sqlite3_reset(s);
    if (step_error) return std::unexpected(*step_error);
    if (reset != SQLITE_OK) return std::unexpected(failure(reset));
    return {};
}

}  // namespace qmx::gui
