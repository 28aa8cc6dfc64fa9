/*
 * Keeps the fiscal memory in an SQLite file, appends the paper roll to a text file and reads the
 * host clock. Closures are rows keyed by their number, and the working memory is a single row that
 * each save replaces. A daily closure writes both in one transaction, so the file never holds the
 * closure without the zeroed totals. open() has to succeed before the other calls, both for the
 * database and for the paper roll.
 */
#include "store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace emu {
namespace {

// Runs at every open; IF NOT EXISTS leaves existing tables as they are, so a column changed here
// does not reach an old file. The column order of ram matters: writeRam() inserts without column
// names and loadRam() reads by position. The CHECK on id holds that table to one row.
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
)sql";

// Shared by the SELECT in query() and the INSERT in commitClosure(), which count on this order.
// Result columns start at 0 and placeholders at 1, so cash_out is column 11 when read and ?12 when
// written.
const char *const kClosureColumns =
    "number, time, sales_a, sales_b, sales_v, storno_a, storno_b, storno_v, receipts, "
    "storno_receipts, cash_in, cash_out";

// Owns one prepared statement and finalizes it at the end of its scope. When preparing fails, s is
// null, which callers test before use; finalizing null does nothing. Copying is ruled out because
// two owners would finalize the same statement.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const std::string &sql) {
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
};

} // namespace

SqliteFiscalMemory::~SqliteFiscalMemory() {
    sqlite3_close(db_);
}

bool SqliteFiscalMemory::exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteFiscalMemory::open(const std::string &path, std::string &error) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the error text is read
        // from it. The handle is null only when memory ran out.
        error = "cannot open the fiscal memory " + path + ": " +
                (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    // Set before the first statements, so that they too wait up to two seconds for another
    // connection's lock.
    sqlite3_busy_timeout(db_, 2000);
    char *msg = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &msg) != SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = "cannot use the fiscal memory " + path + ": " + (msg ? msg : "unknown error");
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Gives 0 for an empty table and also when the statement fails.
uint32_t SqliteFiscalMemory::count() {
    Stmt st(db_, "SELECT count(*) FROM closures");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) {
        return static_cast<uint32_t>(sqlite3_column_int64(st.s, 0));
    }
    return 0;
}

// Shared reader behind last(), byNumber() and byTime(). The where text goes into the SQL as it is,
// so it must be a fixed string; values go in through a and b.
std::vector<Closure> SqliteFiscalMemory::query(const char *where, int64_t a, int64_t b) {
    std::vector<Closure> out;
    Stmt st(db_, std::string("SELECT ") + kClosureColumns + " FROM closures " + where +
                     " ORDER BY number");
    if (!st.s) {
        return out;
    }
    // Binds only what the condition asks for: the one from last() has no placeholders, so its two
    // zeros are ignored.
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
        for (int g = 0; g < 3; ++g) {
            // The groups lie side by side: sales in columns 2 to 4, storno in 5 to 7.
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
    // On an empty table max() is NULL, which equals nothing, so no row comes back and the result
    // is nullopt.
    auto v = query("WHERE number = (SELECT max(number) FROM closures)", 0, 0);
    if (v.empty()) {
        return std::nullopt;
    }
    return v.front();
}

std::vector<Closure> SqliteFiscalMemory::byNumber(uint32_t from, uint32_t to) {
    return query("WHERE number BETWEEN ?1 AND ?2", from, to);
}

std::vector<Closure> SqliteFiscalMemory::byTime(int64_t from, int64_t to) {
    return query("WHERE time BETWEEN ?1 AND ?2", from, to);
}

// The id is the literal 1, so every save replaces the same row. Because id takes column 0,
// placeholder ?n fills column n, and loadRam() reads the same numbers back. It opens no
// transaction itself: alone it commits at once, inside commitClosure() it belongs to that
// transaction.
bool SqliteFiscalMemory::writeRam(const Ram &r) {
    Stmt st(db_, "INSERT OR REPLACE INTO ram VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                 "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
    if (!st.s) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        sqlite3_bind_blob(st.s, i + 1, r.header[i].data(), static_cast<int>(r.header[i].size()),
                          SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(st.s, 7, r.clockSet ? 1 : 0);
    sqlite3_bind_int64(st.s, 8, r.clockOffset);
    sqlite3_bind_int64(st.s, 9, r.lastReceipt);
    for (int g = 0; g < 3; ++g) {
        sqlite3_bind_int64(st.s, 10 + g, r.day.sales[g]);
        sqlite3_bind_int64(st.s, 13 + g, r.day.storno[g]);
    }
    sqlite3_bind_int64(st.s, 16, r.day.receipts);
    sqlite3_bind_int64(st.s, 17, r.day.stornoReceipts);
    sqlite3_bind_int64(st.s, 18, r.day.cashIn);
    sqlite3_bind_int64(st.s, 19, r.day.cashOut);
    sqlite3_bind_int64(st.s, 20, r.drawer);
    return sqlite3_step(st.s) == SQLITE_DONE;
}

bool SqliteFiscalMemory::saveRam(const Ram &ram) {
    // In WAL mode NORMAL does not sync at each commit. A power cut may lose the latest saves but
    // does not damage the database, and frequent saves stay cheap.
    return exec("PRAGMA synchronous=NORMAL") && writeRam(ram);
}

bool SqliteFiscalMemory::commitClosure(const Closure &c, const Ram &after) {
    // FULL syncs the closure to disk at commit. It must come before BEGIN, since SQLite refuses to
    // change this setting inside a transaction. IMMEDIATE takes the write lock now, so any wait
    // for another writer happens before the first insert.
    if (!exec("PRAGMA synchronous=FULL") || !exec("BEGIN IMMEDIATE")) {
        return false;
    }
    bool ok = false;
    {
        // A plain INSERT, so a closure number already stored fails on the primary key and the
        // whole closure is rolled back. The block finalizes the statement before COMMIT.
        Stmt st(db_, std::string("INSERT INTO closures (") + kClosureColumns +
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (st.s) {
            sqlite3_bind_int64(st.s, 1, c.number);
            sqlite3_bind_int64(st.s, 2, c.time);
            for (int g = 0; g < 3; ++g) {
                sqlite3_bind_int64(st.s, 3 + g, c.totals.sales[g]);
                sqlite3_bind_int64(st.s, 6 + g, c.totals.storno[g]);
            }
            sqlite3_bind_int64(st.s, 9, c.totals.receipts);
            sqlite3_bind_int64(st.s, 10, c.totals.stornoReceipts);
            sqlite3_bind_int64(st.s, 11, c.totals.cashIn);
            sqlite3_bind_int64(st.s, 12, c.totals.cashOut);
            ok = sqlite3_step(st.s) == SQLITE_DONE;
        }
    }
    ok = ok && writeRam(after);
    if (ok && exec("COMMIT")) {
        return true;
    }
    // Also reached when COMMIT itself fails, which can leave the transaction open and block the
    // next BEGIN.
    exec("ROLLBACK");
    return false;
}

std::optional<Ram> SqliteFiscalMemory::loadRam() {
    Stmt st(db_, "SELECT * FROM ram WHERE id = 1");
    if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) {
        return std::nullopt;
    }
    Ram r;
    auto col = [&](int i) { return sqlite3_column_int64(st.s, i); };
    for (int i = 0; i < 6; ++i) {
        // The pointer belongs to the statement, so the bytes are copied out while the row is
        // current. SQLite returns null for a zero-length blob as well as for NULL, and both become
        // an empty header line.
        const void *p = sqlite3_column_blob(st.s, 1 + i);
        int n = sqlite3_column_bytes(st.s, 1 + i);
        r.header[i] = p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : "";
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
    return r;
}

FilePaperRoll::~FilePaperRoll() {
    if (f_) {
        std::fclose(f_);
    }
}

bool FilePaperRoll::open(const std::string &path, std::string &error) {
    // Append mode keeps what earlier runs printed.
    f_ = std::fopen(path.c_str(), "a");
    if (!f_) {
        error = "cannot open the paper roll " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void FilePaperRoll::print(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), f_);
    // Hands the text to the system after each print, so it outlives a crash of the process and
    // other readers see it.
    std::fflush(f_);
}

int64_t SystemClock::now() const {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0: 124 and 0 mean January 2024. Since this is
    // local time, the result jumps when daylight saving starts or ends.
    DateTime d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return toSeconds(d);
}

} // namespace emu
