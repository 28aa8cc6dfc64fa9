/*
 * Keeps the printer's memory in an SQLite database, appends the paper roll to a text file and
 * reads the system's local time. open() prepares the database and checks its contents by a trial
 * load(); after that, changes go through commit(), which writes the parts named in a MemoryWrite
 * in one transaction, so a command's effects are stored together or not at all. The closure
 * queries read with short-lived statements, while writing reuses prepared ones kept in
 * statements_. Columns are bound and read by position, so the schema, the statements and the
 * reading code must change together.
 */
#include "store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace emu {
namespace {

// Run at each open, so every statement has to tolerate existing tables. The CHECK (id = 1) tables
// hold at most one row, which is replaced as a whole. Texts are BLOBs because they are bytes in
// code page 1251, not UTF-8. The order of the ram columns counts: they are written without column
// names and read with SELECT *.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS closures (
    number INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    sales_a INTEGER NOT NULL, sales_b INTEGER NOT NULL, sales_v INTEGER NOT NULL,
    storno_a INTEGER NOT NULL, storno_b INTEGER NOT NULL, storno_v INTEGER NOT NULL,
    receipts INTEGER NOT NULL, storno_receipts INTEGER NOT NULL,
    cash_in INTEGER NOT NULL, cash_out INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS closures_time ON closures(time);
CREATE TABLE IF NOT EXISTS ram (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    h0 BLOB, h1 BLOB, h2 BLOB, h3 BLOB, h4 BLOB, h5 BLOB,
    clock_set INTEGER NOT NULL, clock_offset INTEGER NOT NULL,
    last_receipt INTEGER NOT NULL,
    sales_a INTEGER NOT NULL, sales_b INTEGER NOT NULL, sales_v INTEGER NOT NULL,
    storno_a INTEGER NOT NULL, storno_b INTEGER NOT NULL, storno_v INTEGER NOT NULL,
    receipts INTEGER NOT NULL, storno_receipts INTEGER NOT NULL,
    cash_in INTEGER NOT NULL, cash_out INTEGER NOT NULL, drawer INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS receipt (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    mode INTEGER NOT NULL, number INTEGER NOT NULL,
    total INTEGER NOT NULL, paid INTEGER NOT NULL, cash_paid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS receipt_lines (
    n INTEGER PRIMARY KEY,
    text1 BLOB NOT NULL, text2 BLOB NOT NULL, tax_group INTEGER NOT NULL,
    price INTEGER NOT NULL, qty_milli INTEGER NOT NULL, has_qty INTEGER NOT NULL,
    amount INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS exchange (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seq INTEGER NOT NULL, packet BLOB NOT NULL);
)sql";

// Indexed by the Statement values, so both orders must match. BEGIN IMMEDIATE takes the write lock
// at the start, so waiting for another process happens before anything is written. Closures use a
// plain INSERT: a number already stored makes the write fail and is not replaced, unlike the
// one-row tables.
const char *const kStatementText[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO closures (number, time, sales_a, sales_b, sales_v, storno_a, storno_b, "
    "storno_v, receipts, storno_receipts, cash_in, cash_out) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
    "INSERT OR REPLACE INTO ram VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
    "INSERT OR REPLACE INTO receipt VALUES (1, ?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM receipt_lines WHERE n >= ?1",
    "INSERT INTO receipt_lines VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
    "INSERT OR REPLACE INTO exchange VALUES (1, ?1, ?2)",
};

// query() reads these by position: number is column 0, the sales start at 2, the storno amounts at
// 5 and the counts at 8.
const char *const kClosureColumns =
    "number, time, sales_a, sales_b, sales_v, storno_a, storno_b, storno_v, receipts, "
    "storno_receipts, cash_in, cash_out";

// A statement for one use, finalized at the end of its scope. `s` stays null when the SQL cannot
// be prepared, so it is checked before stepping; finalizing null does nothing. Copies are ruled
// out because both would finalize the same statement.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const std::string &sql) {
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
};

// SQLITE_TRANSIENT makes SQLite take its own copy, so the string may change after the call. An
// empty string is stored as a zero-length blob and not as NULL, which the NOT NULL text columns
// would refuse.
void bindText(sqlite3_stmt *st, int i, const std::string &s) {
    sqlite3_bind_blob(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// SQLite returns a null pointer for NULL and for a zero-length blob alike; both become an empty
// string.
std::string columnText(sqlite3_stmt *st, int i) {
    const void *p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : "";
}

} // namespace

// The statements go first, because sqlite3_close() refuses to close a connection that still has
// some. Slots never used are null and are skipped by SQLite.
SqliteFiscalMemory::~SqliteFiscalMemory() {
    for (sqlite3_stmt *st : statements_) {
        sqlite3_finalize(st);
    }
    sqlite3_close(db_);
}

// Prepares each statement on its first use and keeps it for the life of the connection. Later
// calls reset it and clear its bindings, so no value of an earlier write can slip into the next
// one. Returns null if preparing fails; the slot then stays empty and the next call tries again.
sqlite3_stmt *SqliteFiscalMemory::statement(Statement s) {
    if (!statements_[s]) {
        sqlite3_prepare_v2(db_, kStatementText[s], -1, &statements_[s], nullptr);
    } else {
        sqlite3_reset(statements_[s]);
        sqlite3_clear_bindings(statements_[s]);
    }
    return statements_[s];
}

// For statements without parameters that return no rows; statement() clears bindings, so values
// bound earlier would be lost here.
bool SqliteFiscalMemory::run(Statement s) {
    sqlite3_stmt *st = statement(s);
    return st && sqlite3_step(st) == SQLITE_DONE;
}

bool SqliteFiscalMemory::exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// On failure the handle stays in db_ and the destructor closes it. The steps build on each other:
// the tables must exist before load() can read them.
bool SqliteFiscalMemory::open(const std::string &path, std::string &error) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and the reason is read from
        // it; a null handle means there was no memory for one.
        error = "cannot open the fiscal memory " + path + ": " +
                (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    // Waits up to 2 seconds for a lock held by another process before giving up with an error.
    sqlite3_busy_timeout(db_, 2000);
    char *msg = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &msg) != SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = "cannot use the fiscal memory " + path + ": " + (msg ? msg : "unknown error");
        sqlite3_free(msg);
        return false;
    }
    if (!synchronise(true)) {
        error = "cannot use the fiscal memory " + path + ": " + sqlite3_errmsg(db_);
        return false;
    }
    // The result is thrown away: this call only checks that what is stored can be read and agrees
    // with itself, so that the printer does not start on a broken receipt.
    if (!load()) {
        error = "the printer's memory in " + path +
                " is damaged (an open receipt that does not "
                "add up)";
        return false;
    }
    return true;
}

bool SqliteFiscalMemory::synchronise(bool full) {
    const int want = full ? 2 : 1;
    if (synchronous_ != want) {
        if (!exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL")) {
            return false;
        }
        synchronous_ = want;
    }
    return true;
}

// 0 stands for an empty table and for a failed query alike.
uint32_t SqliteFiscalMemory::count() {
    Stmt st(db_, "SELECT count(*) FROM closures");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) {
        return static_cast<uint32_t>(sqlite3_column_int64(st.s, 0));
    }
    return 0;
}

// `where` is pasted into the SQL, so it must be a fixed text from this class; values go in through
// ?1 and ?2. The result is ordered by number, and is empty when the statement cannot be prepared.
std::vector<Closure> SqliteFiscalMemory::query(const char *where, int64_t a, int64_t b) {
    std::vector<Closure> out;
    Stmt st(db_, std::string("SELECT ") + kClosureColumns + " FROM closures " + where +
                     " ORDER BY number");
    if (!st.s) {
        return out;
    }
    // Binds only as many values as the condition uses: last() has no parameters and its two zeros
    // are ignored.
    int params = sqlite3_bind_parameter_count(st.s);
    if (params >= 1) {
        sqlite3_bind_int64(st.s, 1, a);
    }
    if (params >= 2) {
        sqlite3_bind_int64(st.s, 2, b);
    }
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        Closure c;
        auto col = [&](int i) { return sqlite3_column_int64(st.s, i); };
        c.number = static_cast<uint32_t>(col(0));
        c.time = col(1);
        // For g = 1 this reads columns 3 and 6, sales_b and storno_b.
        for (int g = 0; g < 3; ++g) {
            c.totals.sales[g] = col(2 + g);
            c.totals.storno[g] = col(5 + g);
        }
        c.totals.receipts = static_cast<uint32_t>(col(8));
        c.totals.stornoReceipts = static_cast<uint32_t>(col(9));
        c.totals.cashIn = col(10);
        c.totals.cashOut = col(11);
        out.push_back(c);
    }
    return out;
}

std::optional<Closure> SqliteFiscalMemory::last() {
    // With no closures max(number) is NULL, which equals nothing, so no row comes back and the
    // result is nullopt.
    auto v = query("WHERE number = (SELECT max(number) FROM closures)", 0, 0);
    if (v.empty()) {
        return std::nullopt;
    }
    return v.front();
}

// Both ends are included; `from` greater than `to` gives an empty list.
std::vector<Closure> SqliteFiscalMemory::byNumber(uint32_t from, uint32_t to) {
    return query("WHERE number BETWEEN ?1 AND ?2", from, to);
}

// Both ends are included here too, in seconds as stored in Closure::time. The result is still
// ordered by number, not by time.
std::vector<Closure> SqliteFiscalMemory::byTime(int64_t from, int64_t to) {
    return query("WHERE time BETWEEN ?1 AND ?2", from, to);
}

// Writes each part whose pointer is set and leaves the others as stored. It stops at the first
// failure with earlier parts already written, so it must run inside the transaction of commit(),
// which rolls them back.
bool SqliteFiscalMemory::write(const MemoryWrite &w) {
    if (const Closure *c = w.closure) {
        sqlite3_stmt *st = statement(InsertClosure);
        if (!st) {
            return false;
        }
        sqlite3_bind_int64(st, 1, c->number);
        sqlite3_bind_int64(st, 2, c->time);
        // Group 1, for example, goes to parameters 4 and 7. SQLite counts parameters from 1 but
        // result columns from 0, so these numbers are one higher than those in query().
        for (int g = 0; g < 3; ++g) {
            sqlite3_bind_int64(st, 3 + g, c->totals.sales[g]);
            sqlite3_bind_int64(st, 6 + g, c->totals.storno[g]);
        }
        sqlite3_bind_int64(st, 9, c->totals.receipts);
        sqlite3_bind_int64(st, 10, c->totals.stornoReceipts);
        sqlite3_bind_int64(st, 11, c->totals.cashIn);
        sqlite3_bind_int64(st, 12, c->totals.cashOut);
        if (sqlite3_step(st) != SQLITE_DONE) {
            return false;
        }
    }
    if (const Ram *r = w.ram) {
        sqlite3_stmt *st = statement(WriteRam);
        if (!st) {
            return false;
        }
        // The six header lines are parameters 1 to 6. As column 0 of the table is the id,
        // parameter numbers here equal the column numbers that load() reads.
        for (int i = 0; i < 6; ++i) {
            bindText(st, i + 1, r->header[i]);
        }
        sqlite3_bind_int64(st, 7, r->clockSet ? 1 : 0);
        sqlite3_bind_int64(st, 8, r->clockOffset);
        sqlite3_bind_int64(st, 9, r->lastReceipt);
        for (int g = 0; g < 3; ++g) {
            sqlite3_bind_int64(st, 10 + g, r->day.sales[g]);
            sqlite3_bind_int64(st, 13 + g, r->day.storno[g]);
        }
        sqlite3_bind_int64(st, 16, r->day.receipts);
        sqlite3_bind_int64(st, 17, r->day.stornoReceipts);
        sqlite3_bind_int64(st, 18, r->day.cashIn);
        sqlite3_bind_int64(st, 19, r->day.cashOut);
        sqlite3_bind_int64(st, 20, r->drawer);
        if (sqlite3_step(st) != SQLITE_DONE) {
            return false;
        }
    }
    if (const OpenReceipt *r = w.receipt) {
        sqlite3_stmt *st = statement(WriteReceipt);
        if (!st) {
            return false;
        }
        sqlite3_bind_int64(st, 1, static_cast<int>(r->mode));
        sqlite3_bind_int64(st, 2, r->number);
        sqlite3_bind_int64(st, 3, r->total);
        sqlite3_bind_int64(st, 4, r->paid);
        sqlite3_bind_int64(st, 5, r->cashPaid);
        if (sqlite3_step(st) != SQLITE_DONE) {
            return false;
        }
        // Lines are added one at a time and dropped all at once: only those
        // from `keptLines` on are written.
        if (w.keptLines < r->lines.size() || r->lines.empty()) {
            st = statement(DropLines);
            if (!st) {
                return false;
            }
            sqlite3_bind_int64(st, 1, static_cast<int64_t>(w.keptLines));
            if (sqlite3_step(st) != SQLITE_DONE) {
                return false;
            }
        }
        for (size_t n = w.keptLines; n < r->lines.size(); ++n) {
            const ReceiptLine &l = r->lines[n];
            st = statement(InsertLine);
            if (!st) {
                return false;
            }
            // The row number is the line's index from 0; load() insists on this numbering without
            // gaps.
            sqlite3_bind_int64(st, 1, static_cast<int64_t>(n));
            bindText(st, 2, l.text1);
            bindText(st, 3, l.text2);
            sqlite3_bind_int64(st, 4, static_cast<int64_t>(l.group));
            sqlite3_bind_int64(st, 5, l.price);
            sqlite3_bind_int64(st, 6, l.qtyMilli);
            sqlite3_bind_int64(st, 7, l.hasQty ? 1 : 0);
            sqlite3_bind_int64(st, 8, l.amount);
            if (sqlite3_step(st) != SQLITE_DONE) {
                return false;
            }
        }
    }
    if (const LastExchange *e = w.exchange) {
        sqlite3_stmt *st = statement(WriteExchange);
        if (!st) {
            return false;
        }
        sqlite3_bind_int64(st, 1, e->seq);
        sqlite3_bind_blob(st, 2, e->packet.data(), static_cast<int>(e->packet.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) {
            return false;
        }
    }
    return true;
}

// Returns true only when everything is stored; after false the database is as it was before the
// call.
bool SqliteFiscalMemory::commit(const MemoryWrite &w) {
    // There is nothing to write, so no transaction is opened.
    if (w.exchangeOnly() && !w.exchange) {
        return true;
    }
    // Only a write that goes beyond the last exchange pays for the full sync. The level is set
    // before Begin because it cannot change afterwards.
    if (!synchronise(!w.exchangeOnly()) || !run(Begin)) {
        return false;
    }
    if (write(w) && run(Commit)) {
        return true;
    }
    // Also needed when Commit itself failed: a transaction left open would make the next Begin
    // fail.
    run(Rollback);
    return false;
}

// Rows that do not exist leave the defaults of SavedMemory, so a new database loads as an empty
// memory. nullopt means that a table could not be read or that the stored receipt contradicts
// itself. Each block finalizes its statement before the next one starts.
std::optional<SavedMemory> SqliteFiscalMemory::load() {
    SavedMemory m;
    {
        Stmt st(db_, "SELECT * FROM ram WHERE id = 1");
        if (!st.s) {
            return std::nullopt;
        }
        if (sqlite3_step(st.s) == SQLITE_ROW) {
            Ram &r = m.ram;
            auto col = [&](int i) { return sqlite3_column_int64(st.s, i); };
            for (int i = 0; i < 6; ++i) {
                r.header[i] = columnText(st.s, 1 + i);
            }
            r.clockSet = col(7) != 0;
            r.clockOffset = col(8);
            r.lastReceipt = static_cast<uint32_t>(col(9));
            for (int g = 0; g < 3; ++g) {
                r.day.sales[g] = col(10 + g);
                r.day.storno[g] = col(13 + g);
            }
            r.day.receipts = static_cast<uint32_t>(col(16));
            r.day.stornoReceipts = static_cast<uint32_t>(col(17));
            r.day.cashIn = col(18);
            r.day.cashOut = col(19);
            r.drawer = col(20);
        }
    }
    {
        Stmt st(db_, "SELECT mode, number, total, paid, cash_paid FROM receipt WHERE id = 1");
        if (!st.s) {
            return std::nullopt;
        }
        if (sqlite3_step(st.s) == SQLITE_ROW) {
            OpenReceipt &r = m.receipt;
            const int64_t mode = sqlite3_column_int64(st.s, 0);
            // Checked before the cast, so that no value outside the three modes gets into the
            // program.
            if (mode < 0 || mode > 2) {
                return std::nullopt;
            }
            r.mode = static_cast<Mode>(mode);
            r.number = static_cast<uint32_t>(sqlite3_column_int64(st.s, 1));
            r.total = sqlite3_column_int64(st.s, 2);
            r.paid = sqlite3_column_int64(st.s, 3);
            r.cashPaid = sqlite3_column_int64(st.s, 4);
        }
    }
    {
        Stmt st(db_, "SELECT n, text1, text2, tax_group, price, qty_milli, has_qty, amount "
                     "FROM receipt_lines ORDER BY n");
        if (!st.s) {
            return std::nullopt;
        }
        // Summed up to be compared with the total in the head. A closed receipt may have no lines,
        // so its head must be stored with total 0, or the next open() is refused.
        Money total = 0;
        while (sqlite3_step(st.s) == SQLITE_ROW) {
            ReceiptLine l;
            const int64_t group = sqlite3_column_int64(st.s, 3);
            // The row number must equal the count of lines read so far: rows 0, 1, 3 are rejected
            // at the 3. The group is checked because it later serves as an array index.
            if (sqlite3_column_int64(st.s, 0) != static_cast<int64_t>(m.receipt.lines.size()) ||
                group < 0 || group >= static_cast<int64_t>(kGroups)) {
                return std::nullopt;
            }
            l.text1 = columnText(st.s, 1);
            l.text2 = columnText(st.s, 2);
            l.group = static_cast<size_t>(group);
            l.price = sqlite3_column_int64(st.s, 4);
            l.qtyMilli = sqlite3_column_int64(st.s, 5);
            l.hasQty = sqlite3_column_int64(st.s, 6) != 0;
            l.amount = sqlite3_column_int64(st.s, 7);
            total += l.amount;
            m.receipt.lines.push_back(std::move(l));
        }
        // The head and the lines were written together: they agree, or the file
        // was changed behind the printer's back.
        if (total != m.receipt.total ||
            (m.receipt.mode == Mode::Closed && !m.receipt.lines.empty())) {
            return std::nullopt;
        }
    }
    {
        Stmt st(db_, "SELECT seq, packet FROM exchange WHERE id = 1");
        if (!st.s) {
            return std::nullopt;
        }
        if (sqlite3_step(st.s) == SQLITE_ROW) {
            LastExchange e;
            e.seq = static_cast<uint8_t>(sqlite3_column_int64(st.s, 0));
            const std::string p = columnText(st.s, 1);
            // columnText() serves here as a plain byte container; the packet may contain zero
            // bytes, which its explicit length preserves.
            e.packet.assign(p.begin(), p.end());
            m.exchange = std::move(e);
        }
    }
    return m;
}

FilePaperRoll::~FilePaperRoll() {
    if (f_) {
        std::fclose(f_);
    }
}

bool FilePaperRoll::open(const std::string &path, std::string &error) {
    // Append mode keeps what earlier runs printed, like paper already on the roll.
    f_ = std::fopen(path.c_str(), "a");
    if (!f_) {
        error = "cannot open the paper roll " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Needs a successful open() before it. The flush hands each print to the system at once, so
// someone following the file sees it and a crash of the emulator does not lose it.
void FilePaperRoll::print(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), f_);
    std::fflush(f_);
}

// Converts the local calendar fields, not the UTC count of time(), so the result stands for the
// wall clock as printed. struct tm counts years from 1900 and months from 0: 124 and 0 become 2024
// and 1.
int64_t SystemClock::now() const {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    DateTime d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return toSeconds(d);
}

} // namespace emu
