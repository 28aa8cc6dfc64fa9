/*
 * Keeps requests, their steps, an event log with an outbox and the requests from a broker in one
 * SQLite database. Callers share one connection under mutex_; steps are only queued, under
 * pendingMutex_, and a writer thread commits them in batches, syncs the log for waiting callers
 * and checkpoints it. Where both locks are held, mutex_ is taken first. Writes choose through
 * durable() whether their commit is synced at once or may be lost in a power cut. Methods that
 * read or delete steps flush the queue first, so that they see what step() was given.
 */
#include "journal.h"

#include <algorithm>
#include <cstdio>

#include <sqlite3.h>

#include <chrono>
#include <random>

namespace service {

// Mixes in one byte at a time, modulo 2^64, so the order of the bytes counts too. The text form is
// always 16 lowercase hex digits with leading zeros kept, so results can be compared as strings.
// Changing a constant makes results stored earlier useless for comparison.
std::string bodyHash(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (char c : text) {
        // Through uint8_t, because where char is signed the byte 0xE9 would otherwise be widened
        // to 0xFFFFFFFFFFFFFFE9 and the hash would depend on the platform.
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}
namespace {

// A statement of the connection, prepared the first time its text is used
// and kept (a receipt runs the same few statements each time); reset when
// done with.
class Statement {
public:
    using Cache = std::map<std::string, sqlite3_stmt *, std::less<>>;
    // Two Statement objects with the same text share one sqlite3_stmt, so they must not be alive
    // at the same time: the second would disturb the bindings and the rows of the first. The cache
    // owns the handles, and they are finalized when the journal closes.
    Statement(sqlite3 *db, Cache &cache, std::string_view sql) : db_(db) {
        if (auto it = cache.find(sql); it != cache.end()) {
            st_ = it->second;
            return;
        }
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK) {
            throw JournalError(std::string("journal: ") + sqlite3_errmsg(db));
        }
        // The cache keeps its own copy of the text, so callers may pass a string that dies with
        // the call.
        cache.emplace(std::string(sql), st_);
    }
    // Also ends a SELECT that was left in the middle, as in find(), which reads one row. Left
    // open, it would hold its read snapshot and keep a checkpoint from getting past it.
    ~Statement() { reset(); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int i, const std::string &v) {
        // SQLITE_TRANSIENT makes SQLite copy the value, so a temporary such as the result of
        // randomUuid() may be gone before step() runs.
        sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Statement &bindBlob(int i, const std::string &v) {
        sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bindNull(int i) {
        sqlite3_bind_null(st_, i);
        return *this;
    }
    // True while there is a row.
    bool step() {
        // A statement without rows, such as an INSERT, does its whole work in this first call and
        // returns false. Outside BEGIN it also commits here, so a failed commit is thrown from
        // here.
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            throw JournalError(std::string("journal: ") + sqlite3_errmsg(db_));
        }
        return false;
    }
    std::string text(int col) const {
        // NULL reads as an empty string; where the difference matters, callers ask isNull() first.
        // The copy ends at a zero byte, so binary values are read with blob().
        auto p = sqlite3_column_text(st_, col);
        return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
    }
    std::string blob(int col) const {
        // SQLite gives a null pointer for an empty blob as well as for NULL; both become an empty
        // string. The length is asked after the pointer, so that it belongs to the same form of
        // the value.
        const void *p = sqlite3_column_blob(st_, col);
        return p ? std::string(static_cast<const char *>(p),
                               static_cast<size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    void reset() {
        // sqlite3_reset keeps the bindings, so they are cleared separately: a later user of the
        // cached statement that leaves out a parameter gets NULL and not an old value.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

private:
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

// readRequest() reads these by position, so the order here and the numbers there have to change
// together.
constexpr const char *kRequestColumns =
    "printer, id, kind, hash, state, base_receipt, http_status, result, summary, created, updated";

JournalRequest readRequest(const Statement &s) {
    JournalRequest r;
    r.printer = s.text(0);
    r.id = s.text(1);
    r.kind = s.text(2);
    r.hash = s.text(3);
    r.state = s.text(4);
    // No base receipt stays apart from receipt number 0, which a plain integer() would return for
    // NULL too.
    if (!s.isNull(5)) {
        r.baseReceipt = s.integer(5);
    }
    r.httpStatus = static_cast<int>(s.integer(6));
    r.result = s.text(7);
    r.summary = s.text(8);
    r.created = s.text(9);
    r.updated = s.text(10);
    return r;
}

// Positions again, for readLinkRequest(): a column added in the middle shifts the numbers after
// it.
constexpr const char *kLinkColumns =
    "id, hash, method, target, body, response_topic, correlation, not_after, state, status,"
    " answer, answer_sent, received";

LinkRequest readLinkRequest(const Statement &s) {
    LinkRequest r;
    r.id = s.text(0);
    r.hash = s.text(1);
    r.method = s.text(2);
    r.target = s.text(3);
    r.body = s.text(4);
    r.responseTopic = s.text(5);
    // The correlation is stored as a blob and read as one, so zero bytes in it survive.
    r.correlation = s.blob(6);
    if (!s.isNull(7)) {
        r.notAfter = s.integer(7);
    }
    r.state = s.text(8);
    r.status = static_cast<int>(s.integer(9));
    r.answer = s.text(10);
    r.answerSent = s.integer(11) != 0;
    r.received = s.text(12);
    return r;
}

// A random (version 4) UUID.
std::string randomUuid() {
    std::random_device rd;
    unsigned char b[16];
    // Each 32-bit value fills four bytes, lowest first, so four calls give the 16 bytes.
    for (size_t i = 0; i < sizeof b; i += 4) {
        const uint32_t v = rd();
        for (size_t k = 0; k < 4; ++k) {
            b[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }
    // Sets the version and the variant and leaves the other bits random: 0xA7 in byte 6 becomes
    // 0x47, 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (size_t i = 0; i < sizeof b; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b[i]);
        out += h;
        // Dashes after bytes 3, 5, 7 and 9 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            out += '-';
        }
    }
    return out;
}

// The version of the journal's tables this release writes (PRAGMA
// user_version): 0 the first release's, 1 with the outbox (events' sent
// mark), the journal's instance id and the requests from the broker.
constexpr int kJournalVersion = 1;

} // namespace

Journal::Journal(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still gives a handle, which holds the message and has to be
        // closed. Without one SQLite had no memory even for that.
        std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw JournalError("cannot open the journal \"" + path + "\": " + why);
    }
    // Another process holding the database is waited for up to five seconds before a statement
    // fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
        exec("PRAGMA journal_mode=WAL");
        durable(true);
        // The log is copied into the file by the journal's own thread, at the
        // start of a receipt while its commands go out, not by whichever
        // commit makes it long (that would be a request's, with two syncs).
        exec("PRAGMA wal_autocheckpoint=0");
        sqlite3_wal_hook(
            db_,
            [](void *self, sqlite3 *, const char *, int pages) {
                static_cast<Journal *>(self)->logged(pages);
                return SQLITE_OK;
            },
            this);
        exec("CREATE TABLE IF NOT EXISTS requests ("
             " printer TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL, hash TEXT NOT NULL,"
             " state TEXT NOT NULL, base_receipt INTEGER, http_status INTEGER NOT NULL DEFAULT 0,"
             " result TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '',"
             " created TEXT NOT NULL, updated TEXT NOT NULL, PRIMARY KEY (printer, id))");
        exec("CREATE TABLE IF NOT EXISTS steps ("
             " printer TEXT NOT NULL, id TEXT NOT NULL, idx INTEGER NOT NULL, name TEXT NOT NULL,"
             " state TEXT NOT NULL, answer TEXT NOT NULL DEFAULT '',"
             " status TEXT NOT NULL DEFAULT '', at TEXT NOT NULL,"
             " PRIMARY KEY (printer, id, idx))");
        exec("CREATE INDEX IF NOT EXISTS requests_by_time ON requests (printer, created)");
        // AUTOINCREMENT never gives an id twice, even after the newest events are deleted, so a
        // reader that remembers the last id it saw does not miss later ones.
        exec("CREATE TABLE IF NOT EXISTS events ("
             " id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, type TEXT NOT NULL,"
             " body TEXT NOT NULL)");
        // Every receipt asks for the unfinished ones: a partial index keeps that
        // answer as quick with a year of requests as with none.
        exec("CREATE INDEX IF NOT EXISTS requests_not_done ON requests (printer, created)"
             " WHERE state NOT IN ('done', 'abandoned')");
        migrate();
    } catch (...) {
        // The statements migrate() prepared hold the connection open.
        for (auto &[sql, st] : statements_) {
            sqlite3_finalize(st);
        }
        sqlite3_close(db_);
        throw;
    }
    // Started last: the writer finds finished tables, and a constructor that throws has no running
    // thread to leave behind.
    thread_ = std::thread([this] { writer(); });
}

// The writer ends first, after serving the callers still waiting for a sync. Steps may still be
// queued then, so they are flushed here; a failure is swallowed because a destructor must not
// throw. The statements are finalized before the close, which SQLite refuses while any exist.
Journal::~Journal() {
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        stopping_ = true;
    }
    pendingCv_.notify_all();
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            flushLocked();
        } catch (const JournalError &) {
        }
    }
    for (auto &[sql, st] : statements_) {
        sqlite3_finalize(st);
    }
    sqlite3_close(db_);
}

// One round waits for work, flushes the queued steps, syncs if somebody waits for it, and
// checkpoints if the log is long. pendingMutex_ is released before mutex_ is taken: the other
// methods take them in the opposite order, and holding both here could deadlock.
void Journal::writer() {
    while (true) {
        std::vector<std::promise<void>> syncs;
        {
            std::unique_lock<std::mutex> lock(pendingMutex_);
            // Set and read under pendingMutex_. While it is false step() need not notify: the
            // writer looks at the queue again before it sleeps.
            writerIdle_ = true;
            pendingCv_.wait(lock, [this] {
                return stopping_ || !pending_.empty() || !syncs_.empty() || checkpointDue_;
            });
            writerIdle_ = false;
            // A promise still queued keeps the loop going for another round, so no caller is left
            // waiting at shutdown.
            if (stopping_ && syncs_.empty()) {
                return;
            }
            if (syncs_.empty() && !checkpointDue_) {
                // Gather what comes in the next few milliseconds into the
                // same commit; step() wakes the writer only when it is idle.
                pendingCv_.wait_for(lock, std::chrono::milliseconds(5),
                                    [this] { return stopping_ || !syncs_.empty(); });
            }
            // Taken before the flush: the rows behind these promises were committed before the
            // promises were queued, so the sync below covers them. Later ones wait for the next
            // round.
            syncs.swap(syncs_);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            flushLocked();
        } catch (const JournalError &) {
            // These records are lost; the next request's own writes report the fault.
        }
        if (syncs.empty()) {
            checkpointIfDue();
            continue;
        }
        // The write-ahead log holds every commit so far: once it is on the
        // disk, they all survive a power cut (one sync, as a durable commit
        // makes, through SQLite's own file layer).
        sqlite3_file *log = nullptr;
        int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
        if (rc == SQLITE_OK && log != nullptr && log->pMethods != nullptr) {
            rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
        } else if (rc == SQLITE_OK) {
            // No open log file counts as a failure: a waiting caller must not be told that its row
            // is on the disk.
            rc = SQLITE_ERROR;
        }
        // One sync answers all who waited for it. On a failure each of them gets the exception
        // from its future.
        for (auto &p : syncs) {
            if (rc == SQLITE_OK) {
                p.set_value();
            } else {
                p.set_exception(std::make_exception_ptr(
                    JournalError(std::string("journal: ") + sqlite3_errmsg(db_))));
            }
        }
        checkpointIfDue();
    }
}

void Journal::logged(int pages) {
    // Called inside a commit, mutex_ held.
    logPages_ = pages;
    // Only sets a flag and wakes the writer, since a checkpoint cannot run inside the commit that
    // calls this hook.
    if (pages >= kCheckpointPages) {
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            checkpointDue_ = true;
        }
        pendingCv_.notify_one();
    }
}

// Needs mutex_ held. The page count is checked besides the flag, so a long log is noticed even
// when the flag has been cleared.
void Journal::checkpointIfDue() {
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (!checkpointDue_ && logPages_ < kCheckpointPages) {
            return;
        }
        checkpointDue_ = false;
    }
    // A fault here leaves the log longer; the next one tries again.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Only until the next commit, when the hook reports the log's real length again.
    logPages_ = 0;
}

// Needs mutex_ held. The queue is swapped out under a short lock, so step() never waits for the
// disk. On an error the batch is rolled back as a whole and not queued again.
void Journal::flushLocked() {
    std::vector<PendingStep> batch;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        batch.swap(pending_);
    }
    if (batch.empty()) {
        return;
    }
    // Before BEGIN, because SQLite refuses to change the synchronous setting inside a transaction.
    durable(false);
    exec("BEGIN");
    try {
        writeSteps(batch);
        exec("COMMIT");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

// Brings the tables to kJournalVersion in one transaction, with the version number set inside it:
// after a crash either the whole step is there or nothing of it, and the next start repeats it.
void Journal::migrate() {
    auto version = [this] {
        Statement v(db_, statements_, "PRAGMA user_version");
        v.step();
        return v.integer(0);
    };
    // A newer journal is refused before anything is written to it.
    if (version() > kJournalVersion) {
        throw JournalError("the journal was written by a newer release (its version " +
                           std::to_string(version()) + ", this release's " +
                           std::to_string(kJournalVersion) + ")");
    }
    exec("BEGIN IMMEDIATE");
    try {
        // Asked again under the write lock: another process may have migrated the file while this
        // one waited for BEGIN IMMEDIATE, and a second ALTER TABLE would fail.
        if (version() < 1) {
            // Events already in the table get sent = 0 and so count as unsent.
            exec("ALTER TABLE events ADD COLUMN sent INTEGER NOT NULL DEFAULT 0");
            exec("CREATE INDEX events_unsent ON events (id) WHERE sent = 0");
            exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
            Statement s(db_, statements_, "INSERT INTO meta (key, value) VALUES ('instance', ?)");
            s.bind(1, randomUuid());
            s.step();
            exec("CREATE TABLE link_requests ("
                 " id TEXT PRIMARY KEY, hash TEXT NOT NULL, method TEXT NOT NULL,"
                 " target TEXT NOT NULL, body TEXT NOT NULL, response_topic TEXT NOT NULL,"
                 " correlation BLOB, not_after INTEGER, state TEXT NOT NULL,"
                 " status INTEGER NOT NULL DEFAULT 0, answer TEXT NOT NULL DEFAULT '',"
                 " answer_sent INTEGER NOT NULL DEFAULT 0, received TEXT NOT NULL)");
            exec("CREATE INDEX link_requests_open ON link_requests (received)"
                 " WHERE state = 'pending' OR answer_sent = 0");
            exec("PRAGMA user_version = 1");
        }
        exec("COMMIT");
    } catch (...) {
        // Not through exec(), which would throw if the rollback failed and hide the error that led
        // here.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    Statement s(db_, statements_, "SELECT value FROM meta WHERE key = 'instance'");
    if (!s.step() || s.text(0).empty()) {
        throw JournalError("journal: its instance id is missing");
    }
    instance_ = s.text(0);
}

// Runs inside the caller's transaction. A step is identified by printer, id and index, so a later
// state replaces the earlier one, also within one batch, where the queue's order is kept. The time
// stored is that of the write, not of the call to step().
void Journal::writeSteps(const std::vector<PendingStep> &batch) {
    Statement s(db_, statements_,
                "INSERT OR REPLACE INTO steps (printer, id, idx, name, state, answer,"
                " status, at) VALUES (?, ?, ?, ?, ?, ?, ?,"
                " strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    for (const auto &p : batch) {
        s.reset();
        s.bind(1, p.printer).bind(2, p.id).bind(3, static_cast<int64_t>(p.step.index));
        s.bind(4, p.step.name).bind(5, p.step.state).bind(6, p.step.answer);
        s.bind(7, p.step.status);
        s.step();
    }
}

void Journal::durable(bool full) {
    const int want = full ? 2 : 1;
    if (synchronous_ != want) {
        exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        synchronous_ = want;
    }
}

void Journal::exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before it is freed.
        std::string why = err ? err : "unknown";
        sqlite3_free(err);
        throw JournalError("journal: " + why);
    }
}

std::optional<JournalRequest> Journal::find(const std::string &printer, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(
        db_, statements_,
        (std::string("SELECT ") + kRequestColumns + " FROM requests WHERE printer = ? AND id = ?"));
    s.bind(1, printer).bind(2, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return readRequest(s);
}

bool Journal::insert(const JournalRequest &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    return insertLocked(r, true);
}

// Commits without a sync and lets the writer make the commit durable, so the caller can go on
// meanwhile and wait on the future when it has to be sure. Callers that arrive together share one
// sync. An id that is already there is not reported, and the future completes all the same;
// insert() tells the two apart.
std::shared_future<void> Journal::insertThenSync(const JournalRequest &r) {
    std::promise<void> synced;
    std::shared_future<void> out = synced.get_future().share();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        insertLocked(r, false);
    }
    {
        // Queued only after the commit above: the other way round, the writer could sync the log
        // before the row is in it and still report success.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        syncs_.push_back(std::move(synced));
    }
    pendingCv_.notify_one();
    return out;
}

// Needs mutex_ held. A second insert of the same printer and id is ignored and leaves the stored
// row as it was, so the result is false and the first request stands.
bool Journal::insertLocked(const JournalRequest &r, bool sync) {
    durable(sync);
    Statement s(db_, statements_,
                "INSERT OR IGNORE INTO requests (printer, id, kind, hash, state, summary,"
                " base_receipt, created, updated) VALUES (?, ?, ?, ?, ?, ?, ?,"
                " strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    s.bind(1, r.printer).bind(2, r.id).bind(3, r.kind).bind(4, r.hash).bind(5, r.state);
    s.bind(6, r.summary);
    if (r.baseReceipt) {
        s.bind(7, *r.baseReceipt);
    } else {
        s.bindNull(7);
    }
    s.step();
    // An ignored insert changes 0 rows, a new one 1. It has to be read before another statement
    // writes on this connection.
    return sqlite3_changes(db_) == 1;
}

// Synced before it returns, so a base receipt the caller goes on to rely on is still known after a
// power cut. An unknown id changes nothing and is not reported.
void Journal::setBase(const std::string &printer, const std::string &id, int64_t base) {
    std::lock_guard<std::mutex> lock(mutex_);
    durable(true);
    Statement s(db_, statements_,
                "UPDATE requests SET base_receipt = ?, updated = strftime('%Y-%m-%dT%H:%M:%fZ',"
                " 'now') WHERE printer = ? AND id = ?");
    s.bind(1, base).bind(2, printer).bind(3, id);
    s.step();
}

void Journal::setState(const std::string &printer, const std::string &id,
                       const std::string &state) {
    std::lock_guard<std::mutex> lock(mutex_);
    durable(true);
    Statement s(db_, statements_,
                "UPDATE requests SET state = ?, updated = strftime('%Y-%m-%dT%H:%M:%fZ',"
                " 'now') WHERE printer = ? AND id = ?");
    s.bind(1, state).bind(2, printer).bind(3, id);
    s.step();
}

void Journal::finish(const std::string &printer, const std::string &id, const std::string &state,
                     int httpStatus, const std::string &result) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PendingStep> batch;
    {
        // Takes the queued steps of all requests, not just this one's, so the writer finds nothing
        // left to do for them.
        std::lock_guard<std::mutex> pending(pendingMutex_);
        batch.swap(pending_);
    }
    // The steps still gathered and the result in one commit. A result that
    // is an outcome in doubt must stay; a final one can be established again
    // from the printer.
    durable(state == "in_doubt");
    exec("BEGIN");
    try {
        writeSteps(batch);
        Statement s(db_, statements_,
                    "UPDATE requests SET state = ?, http_status = ?, result = ?,"
                    " updated = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"
                    " WHERE printer = ? AND id = ?");
        s.bind(1, state).bind(2, static_cast<int64_t>(httpStatus)).bind(3, result);
        s.bind(4, printer).bind(5, id);
        s.step();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Journal::remove(const std::string &printer, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this, steps of the request still in the queue would be written after the DELETE and
    // stay behind without their request.
    flushLocked();
    durable(true);
    // Two commits, the steps first: a crash in between leaves a request without steps, never steps
    // without a request.
    Statement a(db_, statements_, "DELETE FROM steps WHERE printer = ? AND id = ?");
    a.bind(1, printer).bind(2, id);
    a.step();
    Statement b(db_, statements_, "DELETE FROM requests WHERE printer = ? AND id = ?");
    b.bind(1, printer).bind(2, id);
    b.step();
}

// Only appends to the queue in memory, so it is quick enough to call while a receipt is being
// printed. A crash before the writer's commit, usually some milliseconds later, loses the step.
void Journal::step(const std::string &printer, const std::string &id, const JournalStep &st) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_.push_back({printer, id, st});
        wake = writerIdle_;
    }
    if (wake) {
        pendingCv_.notify_one();
    }
}

std::vector<JournalStep> Journal::steps(const std::string &printer, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Brings the queued steps into the table, so a caller reads back what it has just given to
    // step().
    flushLocked();
    Statement s(db_, statements_,
                "SELECT idx, name, state, answer, status FROM steps"
                " WHERE printer = ? AND id = ? ORDER BY idx");
    s.bind(1, printer).bind(2, id);
    std::vector<JournalStep> out;
    while (s.step()) {
        out.push_back({static_cast<int>(s.integer(0)), s.text(1), s.text(2), s.text(3), s.text(4)});
    }
    return out;
}

void Journal::clearSteps(const std::string &printer, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // As in remove(): a step still queued would otherwise reappear after the DELETE.
    flushLocked();
    durable(true);
    Statement s(db_, statements_, "DELETE FROM steps WHERE printer = ? AND id = ?");
    s.bind(1, printer).bind(2, id);
    s.step();
}

// Oldest first. The condition on state has to keep the wording of the index requests_not_done:
// SQLite uses a partial index only when the query implies its condition.
std::vector<JournalRequest> Journal::unfinished(const std::string &printer,
                                                const std::string &kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, statements_,
                (std::string("SELECT ") + kRequestColumns +
                 " FROM requests WHERE printer = ? AND state NOT IN ('done', 'abandoned')"
                 " AND (? = '' OR kind = ?) ORDER BY created"));
    s.bind(1, printer).bind(2, kind).bind(3, kind);
    std::vector<JournalRequest> out;
    while (s.step()) {
        out.push_back(readRequest(s));
    }
    return out;
}

// Newest first, unlike unfinished().
std::vector<JournalRequest> Journal::recent(const std::string &printer, int limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, statements_,
                (std::string("SELECT ") + kRequestColumns +
                 " FROM requests WHERE printer = ? ORDER BY created DESC LIMIT ?"));
    s.bind(1, printer).bind(2, static_cast<int64_t>(limit));
    std::vector<JournalRequest> out;
    while (s.step()) {
        out.push_back(readRequest(s));
    }
    return out;
}

// Returns the event's id, its place in the sequence that eventsAfter() and unsentAfter() read. The
// commit is not synced, so the newest events may be lost in a power cut.
int64_t Journal::addEvent(const std::string &type, const std::string &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    durable(false);
    Statement s(db_, statements_,
                "INSERT INTO events (at, type, body) VALUES"
                " (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?, ?)");
    s.bind(1, type).bind(2, body);
    s.step();
    const int64_t id = sqlite3_last_insert_rowid(db_);
    // Trimming on every thousandth id spreads its cost, so between two trims the table may hold up
    // to about a thousand events more than kMaxJournalEvents.
    if (id % 1000 == 0) {
        // With an outbox the unsent ones stay: its own bound drops them.
        Statement trim(db_, statements_,
                       "DELETE FROM events WHERE id <= ? AND (sent = 1 OR ? = 0)");
        trim.bind(1, id - kMaxJournalEvents).bind(2, static_cast<int64_t>(outboxLimit_));
        trim.step();
    }
    // Without an outbox the && stops early and nothing is counted.
    if (outboxLimit_ > 0 && ++unsent_ > static_cast<int64_t>(outboxLimit_)) {
        boundOutboxLocked();
    }
    return id;
}

// Needs mutex_ held and no transaction open. Drops the oldest unsent events, those of type
// printer-state before any other, and adds what went to dropped_ until takeDropped() fetches it.
void Journal::boundOutboxLocked() {
    // Down to nine tenths of the bound, so that one drop covers many events.
    const int64_t excess = unsent_ - static_cast<int64_t>(outboxLimit_) * 9 / 10;
    Statement pick(db_, statements_,
                   "SELECT id, type FROM events WHERE sent = 0"
                   " ORDER BY (type = 'printer-state') DESC, id LIMIT ?");
    pick.bind(1, excess);
    // A working copy that goes on from earlier drops. It is stored back only after the commit, so
    // a failed delete changes neither the report nor the count.
    DroppedEvents d = dropped_.value_or(DroppedEvents{});
    std::vector<int64_t> ids;
    while (pick.step()) {
        ids.push_back(pick.integer(0));
        const std::string type = pick.text(1);
        auto it = std::find_if(d.types.begin(), d.types.end(),
                               [&type](const auto &t) { return t.first == type; });
        if (it == d.types.end()) {
            d.types.push_back({type, 1});
        } else {
            ++it->second;
        }
    }
    if (ids.empty()) {
        return;
    }
    exec("BEGIN");
    try {
        Statement del(db_, statements_, "DELETE FROM events WHERE id = ?");
        for (int64_t i : ids) {
            del.reset();
            del.bind(1, i);
            del.step();
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    // The range spans all drops not yet fetched: ids 5 to 9 and later 12 to 15 give 5 to 15 with a
    // count of 9. Events inside the range may still be there, so the count and not the range says
    // how many went.
    d.fromSeq = d.count == 0 ? *lo : std::min(d.fromSeq, *lo);
    d.toSeq = std::max(d.toSeq, *hi);
    d.count += static_cast<int64_t>(ids.size());
    unsent_ -= static_cast<int64_t>(ids.size());
    dropped_ = d;
}

// To be called before the count is relied on: unsent_ lives only in memory, so it is counted from
// the table here. A journal already over the new limit is cut down at once; a limit of 0 turns the
// bound off.
void Journal::keepOutbox(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    outboxLimit_ = limit;
    Statement s(db_, statements_, "SELECT COUNT(*) FROM events WHERE sent = 0");
    s.step();
    unsent_ = s.integer(0);
    if (outboxLimit_ > 0 && unsent_ > static_cast<int64_t>(outboxLimit_)) {
        boundOutboxLocked();
    }
}

// Pages through the outbox: the id of the last event returned is the next call's starting point.
// Reading marks nothing, so an event comes again until markSent().
std::vector<JournalEvent> Journal::unsentAfter(int64_t id, int limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, statements_,
                "SELECT id, at, type, body FROM events WHERE sent = 0 AND id > ?"
                " ORDER BY id LIMIT ?");
    s.bind(1, id).bind(2, static_cast<int64_t>(limit));
    std::vector<JournalEvent> out;
    while (s.step()) {
        out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3)});
    }
    return out;
}

void Journal::markSent(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    durable(false);
    // The condition on sent makes a repeated call harmless: the second one changes 0 rows, as does
    // one for an event already dropped, and the count falls only once.
    Statement s(db_, statements_, "UPDATE events SET sent = 1 WHERE id = ? AND sent = 0");
    s.bind(1, id);
    s.step();
    unsent_ -= sqlite3_changes(db_);
}

int64_t Journal::unsentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unsent_;
}

// Hands the report over and clears it under one lock, so a drop is reported once and later drops
// start a new report.
std::optional<DroppedEvents> Journal::takeDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<DroppedEvents> out;
    out.swap(dropped_);
    return out;
}

// Null means the request is new and now on the disk, so the caller may act on it. Otherwise the id
// was seen before and the stored row comes back, with its state and any answer. Its hash is the
// first request's, which lets the caller notice an id used again for something else.
std::optional<LinkRequest> Journal::takeLinkRequest(const LinkRequest &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    durable(true);
    Statement s(db_, statements_,
                "INSERT OR IGNORE INTO link_requests (id, hash, method, target, body,"
                " response_topic, correlation, not_after, state, received) VALUES"
                " (?, ?, ?, ?, ?, ?, ?, ?, 'pending', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    s.bind(1, r.id).bind(2, r.hash).bind(3, r.method).bind(4, r.target).bind(5, r.body);
    s.bind(6, r.responseTopic).bindBlob(7, r.correlation);
    if (r.notAfter) {
        s.bind(8, *r.notAfter);
    } else {
        s.bindNull(8);
    }
    s.step();
    if (sqlite3_changes(db_) == 1) {
        // The clean-up runs on about every thousandth new row. Comparing the times as text works
        // because they all have one fixed format, largest unit first.
        if (sqlite3_last_insert_rowid(db_) % 1000 == 0) {
            // Delivered answers are kept a month for requests sent again.
            exec("DELETE FROM link_requests WHERE answer_sent = 1"
                 " AND received < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 days')");
        }
        return std::nullopt;
    }
    Statement f(
        db_, statements_,
        (std::string("SELECT ") + kLinkColumns + " FROM link_requests WHERE id = ?").c_str());
    f.bind(1, r.id);
    // The insert was ignored because of a row with this id, and mutex_ has been held since, so the
    // row should be found.
    if (!f.step()) {
        throw JournalError("journal: a request from the broker vanished");
    }
    return readLinkRequest(f);
}

void Journal::answerLinkRequest(const std::string &id, int status, const std::string &answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lost to a crash, the request runs again and its answer comes from the
    // journal's request (or the printer's state) as for any repeat.
    durable(false);
    Statement s(db_, statements_,
                "UPDATE link_requests SET state = 'answered', status = ?, answer = ?"
                " WHERE id = ?");
    s.bind(1, static_cast<int64_t>(status)).bind(2, answer).bind(3, id);
    s.step();
}

void Journal::linkAnswerSent(const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // If this mark is lost in a power cut, openLinkRequests() lists the request again and its
    // answer may go out twice.
    durable(false);
    Statement s(db_, statements_, "UPDATE link_requests SET answer_sent = 1 WHERE id = ?");
    s.bind(1, id);
    s.step();
}

// Returns both what was never answered and what was answered but not yet sent; the state tells
// them apart. The order is that of arrival. The condition matches the index link_requests_open,
// which leaves out the delivered ones.
std::vector<LinkRequest> Journal::openLinkRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, statements_,
                (std::string("SELECT ") + kLinkColumns +
                 " FROM link_requests WHERE state = 'pending' OR answer_sent = 0"
                 " ORDER BY rowid")
                    .c_str());
    std::vector<LinkRequest> out;
    while (s.step()) {
        out.push_back(readLinkRequest(s));
    }
    return out;
}

// Reads sent and unsent events alike, unlike unsentAfter(), so a reader here does not depend on
// the outbox.
std::vector<JournalEvent> Journal::eventsAfter(int64_t id, int limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, statements_,
                "SELECT id, at, type, body FROM events WHERE id > ? ORDER BY id LIMIT ?");
    s.bind(1, id).bind(2, static_cast<int64_t>(limit));
    std::vector<JournalEvent> out;
    while (s.step()) {
        out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3)});
    }
    return out;
}

// Tries a real write: the lock is taken, a table is made, and the rollback leaves no trace of it.
// If another process keeps the lock beyond the busy timeout, the answer is false as well.
bool Journal::writable() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        exec("BEGIN IMMEDIATE");
        exec("CREATE TABLE IF NOT EXISTS probe (x)");
        exec("ROLLBACK");
        return true;
    } catch (const JournalError &) {
        // BEGIN itself may have failed, with nothing to roll back; exec() would then throw, so the
        // result is ignored here.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
}

int64_t Journal::lastEvent() {
    std::lock_guard<std::mutex> lock(mutex_);
    // MAX over an empty table is NULL; COALESCE turns that into 0, from which eventsAfter() reads
    // everything.
    Statement s(db_, statements_, "SELECT COALESCE(MAX(id), 0) FROM events");
    s.step();
    return s.integer(0);
}

// For the start, before any request runs: it changes the running requests of all printers and
// cannot tell a live one from one that a crash cut off. Returns how many it changed.
int Journal::markInterrupted() {
    std::lock_guard<std::mutex> lock(mutex_);
    durable(true);
    exec("UPDATE requests SET state = 'unfinished' WHERE state = 'running'");
    return sqlite3_changes(db_);
}

} // namespace service
