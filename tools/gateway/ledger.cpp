/*
 * Keeps one SQLite row per request id, so that a request's state and outcome outlive the process.
 * Callers fill a Record and hand it to put, which inserts or updates the row; find, unfinished,
 * recent and byFd all read through query, which turns rows back into Records. Both paths take the
 * same mutex around the one connection, and failures to open, write or read surface as
 * LedgerError.
 */
#include "gateway/ledger.h"

#include <ctime>

namespace gateway {

namespace {

// Runs at every open. IF NOT EXISTS leaves an existing table as it is, so a column added here does
// not reach ledgers already on disk.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS requests(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  state TEXT NOT NULL,
  fd_before INTEGER NOT NULL,
  count_before INTEGER NOT NULL,
  fd INTEGER,
  outcome TEXT NOT NULL,
  created TEXT NOT NULL,
  updated TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS requests_fd ON requests(fd);
CREATE INDEX IF NOT EXISTS requests_state ON requests(state);
)";

// The order is a contract: put binds these as ?1 to ?10 and query reads them back as columns 0 to
// 9, so fd is ?7 there and column 6 here.
const char* const kColumns = "id, kind, body, state, fd_before, count_before, fd, outcome, created, updated";

// Finalizes on every exit, throws included; finalizing a null statement after a failed prepare
// does nothing.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// Copies the text, since SQLite's pointer lasts only until the next step; NULL becomes an empty
// string.
std::string column(sqlite3_stmt* s, int i) {
    const auto* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The record's own fields are written last and so win over keys of the same name in the outcome.
// An outcome that is not an object, such as one that failed to parse, is dropped.
nlohmann::json Record::toJson() const {
    nlohmann::json j = outcome.is_object() ? outcome : nlohmann::json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["state"] = state;
    j["created"] = created;
    j["updated"] = updated;
    return j;
}

Ledger::Ledger(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        throw LedgerError(path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open"));
    char* err = nullptr;
    // A record must be on the disk before its document's first byte leaves:
    // WAL with a sync at every commit.
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") + kSchema;
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string m = err ? err : "?";
        sqlite3_free(err);
        throw LedgerError(path + ": " + m);
    }
    sqlite3_busy_timeout(db_, 5000);
}

Ledger::~Ledger() { sqlite3_close(db_); }

// Updates the caller's record too: updated is always refreshed, created only when empty. The
// conflict branch leaves the stored created alone and changes the row in place, so its rowid,
// which orders unfinished and recent, stays the same.
void Ledger::put(Record& r) {
    std::lock_guard lock(mu_);
    r.updated = utcNow();
    if (r.created.empty()) r.created = r.updated;
    Stmt st;
    const std::string sql = std::string("INSERT INTO requests(") + kColumns +
                            ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) ON CONFLICT(id) DO UPDATE SET "
                            "kind=?2, body=?3, state=?4, fd_before=?5, count_before=?6, fd=?7, outcome=?8, updated=?10";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) throw LedgerError(sqlite3_errmsg(db_));
    const std::string outcome = r.outcome.dump();
    sqlite3_bind_text(st.s, 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 2, r.kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 3, r.body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 4, r.state.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 5, r.fdBefore);
    sqlite3_bind_int64(st.s, 6, r.countBefore);
    if (r.fd) sqlite3_bind_int64(st.s, 7, *r.fd);
    else sqlite3_bind_null(st.s, 7);
    sqlite3_bind_text(st.s, 8, outcome.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 9, r.created.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 10, r.updated.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) throw LedgerError(std::string("ledger write: ") + sqlite3_errmsg(db_));
}

// where and tail go into the SQL as they are, so outside text belongs in arg, which is bound only
// if ?1 appears.
std::vector<Record> Ledger::query(const std::string& where, const std::string& arg, const std::string& tail) {
    std::lock_guard lock(mu_);
    Stmt st;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM requests WHERE " + where + " " + tail;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) throw LedgerError(sqlite3_errmsg(db_));
    if (sql.find("?1") != std::string::npos) sqlite3_bind_text(st.s, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<Record> out;
    int rc = 0;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        Record r;
        r.id = column(st.s, 0);
        r.kind = column(st.s, 1);
        r.body = column(st.s, 2);
        r.state = column(st.s, 3);
        r.fdBefore = sqlite3_column_int64(st.s, 4);
        r.countBefore = sqlite3_column_int64(st.s, 5);
        if (sqlite3_column_type(st.s, 6) != SQLITE_NULL) r.fd = sqlite3_column_int64(st.s, 6);
        // With exceptions off, malformed text gives a discarded value instead of a throw, so one
        // bad outcome does not block reading the other rows.
        r.outcome = nlohmann::json::parse(column(st.s, 7), nullptr, false);
        r.created = column(st.s, 8);
        r.updated = column(st.s, 9);
        out.push_back(std::move(r));
    }
    // The loop also ends on an error; without this check a failed read would pass for a shorter
    // result.
    if (rc != SQLITE_DONE) throw LedgerError(std::string("ledger read: ") + sqlite3_errmsg(db_));
    return out;
}

std::optional<Record> Ledger::find(const std::string& id) {
    auto v = query("id = ?1", id);
    if (v.empty()) return std::nullopt;
    return v.front();
}

// Oldest first, by order of first insertion.
std::vector<Record> Ledger::unfinished() {
    return query("state IN ('sending', 'unknown')", "", "ORDER BY rowid");
}

// Newest first; SQLite takes a negative limit as no limit.
std::vector<Record> Ledger::recent(int limit) {
    return query("1", "", "ORDER BY rowid DESC LIMIT " + std::to_string(limit));
}

// The number is bound as text, but the column's INTEGER affinity converts it before comparing, so
// "42" matches 42. Rows in other states are ignored even if they carry this fd.
std::optional<Record> Ledger::byFd(std::int64_t fd) {
    auto v = query("fd = ?1 AND state = 'done'", std::to_string(fd));
    if (v.empty()) return std::nullopt;
    return v.front();
}

}  // namespace gateway
