/*
 * Keeps the libpq connection and writes migrations, messages and rejects through it. PgConnection
 * connects on demand before each statement and turns each libpq result into a PgResult, so its
 * callers handle values and SQLSTATE codes only. migrate and PgStore::store each do their work in
 * one transaction, which is rolled back on the first failure. Failures are then sorted into those
 * the data caused, which would come back on each retry, and those worth trying again. Repeated
 * messages are absorbed by ON CONFLICT clauses, so a message may be delivered more than once.
 */
#include "pg_store.h"

#include <libpq-fe.h>

namespace central {

namespace {

// The advisory lock of the migrations: one number for this program's schema.
constexpr const char *kMigrationLock = "SELECT pg_advisory_xact_lock(7301945118203)";

// Takes over `res` and clears it, so the caller must not use it again. A null result, which libpq
// gives when it could not even make one, counts as a failure with an empty SQLSTATE.
PgResult outcomeOf(PGresult *res, pg_conn *conn) {
    PgResult out;
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
        out.ok = true;
        const char *n = PQcmdTuples(res);
        // PQcmdTuples gives an empty text for commands without a row count, such as BEGIN;
        // std::stol would throw on that.
        out.affected = (n != nullptr && *n != '\0') ? std::stol(n) : 0;
        for (int r = 0; r < PQntuples(res); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < PQnfields(res); ++c) {
                // PQgetvalue gives an empty text for an SQL NULL, so the two cannot be told apart
                // in `rows`.
                row.emplace_back(PQgetvalue(res, r, c));
            }
            out.rows.push_back(std::move(row));
        }
    } else {
        // Failures that libpq finds itself, such as a lost connection, carry no SQLSTATE; callers
        // read the empty text as a sign of that. The fields point into `res` and are copied before
        // PQclear frees them.
        const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        out.sqlstate = state ? state : "";
        const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        out.error = primary ? primary : PQerrorMessage(conn);
        while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' ')) {
            out.error.pop_back();
        }
    }
    PQclear(res);
    return out;
}

std::string boolText(bool b) {
    return b ? "true" : "false";
}

} // namespace

// Class 22 is a data exception and class 23 a broken constraint: the same values would fail again.
// So 22003 is the message's fault, while 40001 (a serialization failure) is not.
bool isMessageFault(const std::string &sqlstate) {
    return sqlstate.size() == 5 &&
           (sqlstate.compare(0, 2, "22") == 0 || sqlstate.compare(0, 2, "23") == 0);
}

// Only keeps the connection string; ensure opens the connection when the first statement needs it.
PgConnection::PgConnection(std::string conninfo) : conninfo_(std::move(conninfo)) {}

PgConnection::~PgConnection() {
    if (conn_ != nullptr) {
        PQfinish(conn_);
    }
}

// PQstatus reports what libpq last learnt and does not ask the server. A server that went away is
// noticed only once a statement fails.
bool PgConnection::broken() const {
    return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
}

// A new connection knows nothing of a transaction open on the old one. Callers must therefore give
// up the whole transaction after a failure instead of going on with the next statement.
bool PgConnection::ensure() {
    if (!broken()) {
        return true;
    }
    if (conn_ != nullptr) {
        PQfinish(conn_);
    }
    conn_ = PQconnectdb(conninfo_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
        // libpq's message names the server and the reason, never the password.
        error_ = PQerrorMessage(conn_);
        while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) {
            error_.pop_back();
        }
        PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    // Texts in and out are UTF-8 whatever the server's default; timestamps
    // come back in UTC.
    PQsetClientEncoding(conn_, "UTF8");
    PQclear(PQexec(conn_, "SET TIME ZONE 'UTC'"));
    error_.clear();
    return true;
}

// An empty parameter becomes SQL NULL. `binary` lists positions counted from zero, so 3 stands for
// $4; the other parameters go as text. No parameter types are given, which is why the statements
// cast where the type matters ($5::bigint).
PgResult PgConnection::exec(const std::string &sql, const std::vector<Param> &params,
                            const std::vector<int> &binary) {
    if (!ensure()) {
        return PgResult{false, "", error_, 0, {}};
    }
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < params.size(); ++i) {
        // These pointers lead into `params`, which must stay unchanged until PQexecParams returns.
        // For text, libpq ignores the length and reads up to the terminating zero.
        values.push_back(params[i] ? params[i]->data() : nullptr);
        lengths.push_back(params[i] ? static_cast<int>(params[i]->size()) : 0);
        int format = 0;
        for (int b : binary) {
            format = format || b == static_cast<int>(i);
        }
        formats.push_back(format);
    }
    return outcomeOf(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                  values.data(), lengths.data(), formats.data(), 0),
                     conn_);
}

// PQexec takes several statements in one string, which PQexecParams does not; a migration file
// needs that. The result is that of the last statement run.
PgResult PgConnection::script(const std::string &sql) {
    if (!ensure()) {
        return PgResult{false, "", error_, 0, {}};
    }
    return outcomeOf(PQexec(conn_, sql.c_str()), conn_);
}

// All pending migrations share one transaction: if the third fails, the second is undone too.
// Returns nothing when the connection or the server was the cause, so the caller can try again,
// and throws SchemaError when the SQL was refused or the database is newer.
std::optional<MigrationReport> migrate(PgConnection &db, const std::vector<Migration> &all,
                                       std::string &error) {
    auto failed = [&db, &error](const PgResult &r, const std::string &what) {
        error = what + ": " + r.error;
        // Settled before the ROLLBACK, which may reconnect and make a broken connection look
        // whole. Class 08 is a connection fault and class 57 an operator's intervention, such as a
        // server shutting down (57P01). A syntax error (42601) is neither, and throws.
        const bool connection = db.broken() || r.sqlstate.empty() ||
                                r.sqlstate.compare(0, 2, "08") == 0 ||
                                r.sqlstate.compare(0, 2, "57") == 0;
        db.script("ROLLBACK");
        if (!connection) {
            throw SchemaError(error);
        }
        return std::nullopt;
    };
    PgResult r = db.script("BEGIN");
    if (!r.ok) {
        return failed(r, "BEGIN");
    }
    // The lock comes first. A second copy of the program waits there until this transaction ends,
    // then reads the version the first one left, so no migration runs twice. PostgreSQL releases
    // the lock at COMMIT or ROLLBACK.
    for (const char *sql : {kMigrationLock, "CREATE TABLE IF NOT EXISTS schema_version ("
                                            " version integer PRIMARY KEY,"
                                            " name text NOT NULL,"
                                            " applied_at timestamptz NOT NULL DEFAULT now())"}) {
        if (!(r = db.script(sql)).ok) {
            return failed(r, "the schema_version table");
        }
    }
    // An empty table gives NULL for max; coalesce makes it 0, the version of an empty database.
    if (!(r = db.script("SELECT coalesce(max(version), 0) FROM schema_version")).ok) {
        return failed(r, "the schema's version");
    }
    MigrationReport report;
    report.from = std::stoi(r.rows.at(0).at(0));
    const MigrationPlan plan = planMigrations(all, report.from);
    if (plan.newer) {
        db.script("ROLLBACK");
        throw SchemaError("the database's schema is at version " + std::to_string(report.from) +
                          ", newer than this program's " + std::to_string(all.size()) +
                          ": run the newer program");
    }
    report.to = report.from;
    for (const Migration &m : plan.apply) {
        // The file runs inside the transaction opened above. A COMMIT of its own would release the
        // lock and keep its changes before the version is recorded.
        if (!(r = db.script(m.sql)).ok) {
            return failed(r, "migration " + m.name);
        }
        if (!(r = db.exec("INSERT INTO schema_version (version, name) VALUES ($1::integer, $2)",
                          {std::to_string(m.version), m.name}))
                 .ok) {
            return failed(r, "recording migration " + m.name);
        }
        report.applied.push_back(m.name);
        report.to = m.version;
    }
    // If the connection is lost here, it stays unknown whether the commit took effect. The next
    // try reads schema_version afresh, so either case ends well.
    if (!(r = db.script("COMMIT")).ok) {
        return failed(r, "COMMIT");
    }
    return report;
}

// Ends the transaction for the caller. Refused is kept for a fault in the message's own values;
// everything else, a missing table included, is Unavailable.
StoreResult PgStore::fail(const PgResult &r) {
    // Must be read before the ROLLBACK, which goes through ensure and may replace the broken
    // connection.
    const bool refused = !db_.broken() && isMessageFault(r.sqlstate);
    db_.script("ROLLBACK");
    StoreResult out;
    out.outcome = refused ? Outcome::Refused : Outcome::Unavailable;
    out.detail = (r.sqlstate.empty() ? "" : r.sqlstate + ": ") + r.error;
    return out;
}

// Writes all rows of a message or none of them. The helpers called here roll back through fail by
// themselves, so a failed outcome is returned as it is.
StoreResult PgStore::store(const Message &m) {
    const PgResult begin = db_.script("BEGIN");
    if (!begin.ok) {
        return fail(begin);
    }
    StoreResult out;
    switch (m.topic.kind) {
    case TopicKind::Events:
        out = storeEvent(m);
        break;
    case TopicKind::State:
        out = storeState(m);
        break;
    case TopicKind::Online:
        out = storeLink(m);
        break;
    }
    // A Duplicate is committed too: a state or link that is no longer the newest may still have
    // added a row to its history. Failures must not get this far, because PostgreSQL answers the
    // COMMIT of a failed transaction without an error, although it rolls back.
    if (out.outcome != Outcome::Stored && out.outcome != Outcome::Duplicate) {
        return out;
    }
    const PgResult commit = db_.script("COMMIT");
    if (!commit.ok) {
        return fail(commit);
    }
    return out;
}

// The insert into events decides: when the id is already there no row is affected, and the rest is
// skipped. After that each step runs only while r.ok holds, so the first failure reaches the
// single check at the end.
StoreResult PgStore::storeEvent(const Message &m) {
    PgResult r =
        db_.exec("INSERT INTO events (id, site, till, printer, seq, type, at, message, stored_by)"
                 " VALUES ($1, $2, $3, $4, $5::bigint, $6, $7::timestamptz, $8::jsonb, $9)"
                 " ON CONFLICT (id) DO NOTHING",
                 {m.eventId, m.site, m.till, m.printer, std::to_string(m.seq), m.type, m.at,
                  m.payload, storedBy_});
    if (!r.ok) {
        return fail(r);
    }
    if (r.affected == 0) {
        // Stored before: the rows it brings are there too (same transaction).
        return {Outcome::Duplicate, ""};
    }
    if (m.receipt) {
        const ReceiptRow &rc = *m.receipt;
        r = db_.exec("INSERT INTO receipts (event_id, site, till, printer, number, kind, at, total,"
                     " request_id, settled)"
                     " VALUES ($1, $2, $3, $4, $5::bigint, $6, $7::timestamptz, $8::numeric, $9,"
                     " $10::boolean)",
                     {m.eventId, m.site, m.till, m.printer, std::to_string(rc.number), rc.kind,
                      m.at, rc.total, rc.requestId, boolText(rc.settled)});
        // Positions count from 1 in the message's order. The loop ends at the first payment that
        // fails, since the transaction accepts nothing more after that.
        for (size_t i = 0; r.ok && i < rc.payments.size(); ++i) {
            r = db_.exec(
                "INSERT INTO receipt_payments (event_id, position, way, amount)"
                " VALUES ($1, $2::integer, $3, $4::numeric)",
                {m.eventId, std::to_string(i + 1), rc.payments[i].way, rc.payments[i].amount});
        }
    }
    if (r.ok && m.report) {
        const ReportRow &rp = *m.report;
        r = db_.exec("INSERT INTO reports (event_id, site, till, printer, report, closure_number,"
                     " total, at)"
                     " VALUES ($1, $2, $3, $4, $5, $6::bigint, $7::numeric, $8::timestamptz)",
                     {m.eventId, m.site, m.till, m.printer, rp.report,
                      rp.closureNumber ? Param(std::to_string(*rp.closureNumber)) : std::nullopt,
                      rp.total, m.at});
    }
    if (r.ok && m.state) {
        // Only success counts here. The event is Stored even when its state is older than the one
        // kept for the printer.
        r = putState(m, "body", m.eventId);
    }
    if (!r.ok) {
        return fail(r);
    }
    return {Outcome::Stored, ""};
}

// The outcome follows the current state alone. If 10:00:05 is stored and 10:00:00 arrives
// afterwards, the older one is offered to the history, leaves the current row alone and gives
// Duplicate. An equal time overwrites the row and gives Stored.
StoreResult PgStore::storeState(const Message &m) {
    const PgResult r = putState(m, "state", std::nullopt);
    if (!r.ok) {
        return fail(r);
    }
    return {r.affected == 0 ? Outcome::Duplicate : Outcome::Stored, ""};
}

// `member` is joined into the SQL text itself, so it must be a constant; the callers pass "body"
// and "state". The returned row count is that of printer_states, not of the history.
PgResult PgStore::putState(const Message &m, const char *member, const Param &eventId) {
    // The state object is the message's member `member`, taken by the SQL
    // from the message itself (its numbers stay exact).
    const std::string state = std::string("($7::jsonb)->'") + member + "'";
    // The order fits both statements, $1 to $8. The second has no $9 and leaves out the event id
    // at the end, because PostgreSQL refuses a parameter too many.
    const std::vector<Param> params = {
        m.site,    m.printer, m.till, m.state->reason, m.state->sentence, boolText(m.state->ready),
        m.payload, m.at,      eventId};
    PgResult r =
        db_.exec("INSERT INTO printer_state_history (site, printer, till, reason, sentence,"
                 " ready, state, at, event_id)"
                 " VALUES ($1, $2, $3, $4, $5, $6::boolean, " +
                     state +
                     ", $8::timestamptz, $9)"
                     " ON CONFLICT DO NOTHING",
                 params);
    if (!r.ok) {
        return r;
    }
    // The newest by the service's clock is the state now.
    return db_.exec("INSERT INTO printer_states (site, printer, till, reason, sentence, ready,"
                    " state, at, updated_at)"
                    " VALUES ($1, $2, $3, $4, $5, $6::boolean, " +
                        state +
                        ", $8::timestamptz, now())"
                        " ON CONFLICT (site, printer) DO UPDATE SET till = excluded.till,"
                        " reason = excluded.reason, sentence = excluded.sentence,"
                        " ready = excluded.ready, state = excluded.state, at = excluded.at,"
                        " updated_at = now()"
                        " WHERE excluded.at >= printer_states.at",
                    {params.begin(), params.end() - 1});
}

// An online message counts when it is later than the last online. An offline one is measured
// against the previous online while the till is online, and against the row's own time once it is
// offline. After online at 10:00 and 11:00, an offline of 10:00 changes nothing, but one of 10:30
// takes the till offline although 11:00 is later. From then on, an offline must be later than
// 10:30 and an online later than 11:00.
StoreResult PgStore::storeLink(const Message &m) {
    PgResult r = db_.exec("INSERT INTO till_link_history (site, till, online, at)"
                          " VALUES ($1, $2, $3::boolean, $4::timestamptz)"
                          " ON CONFLICT DO NOTHING",
                          {m.site, m.till, boolText(m.online), m.at});
    if (r.ok) {
        // Which message counts: see till_links in migrations/001_events.sql.
        r = db_.exec(
            "INSERT INTO till_links (site, till, online, at, last_online_at, updated_at)"
            " VALUES ($1, $2, $3::boolean, $4::timestamptz,"
            " CASE WHEN $3::boolean THEN $4::timestamptz END, now())"
            " ON CONFLICT (site, till) DO UPDATE SET online = excluded.online, at = excluded.at,"
            " last_online_at = CASE WHEN excluded.online THEN excluded.at"
            " ELSE till_links.last_online_at END,"
            " prev_online_at = CASE WHEN excluded.online THEN till_links.last_online_at"
            " ELSE till_links.prev_online_at END,"
            " updated_at = now()"
            " WHERE CASE WHEN excluded.online THEN till_links.last_online_at IS NULL"
            " OR excluded.at > till_links.last_online_at"
            " WHEN NOT till_links.online THEN excluded.at > till_links.at"
            " ELSE till_links.prev_online_at IS NULL OR excluded.at > till_links.prev_online_at"
            " END",
            {m.site, m.till, boolText(m.online), m.at});
    }
    if (!r.ok) {
        return fail(r);
    }
    // The count comes from till_links, since the second statement replaced the first one's result.
    return {r.affected == 0 ? Outcome::Duplicate : Outcome::Stored, ""};
}

// Keeps one row for each topic and reason: a repeat raises the count and replaces the last detail
// and payload, while first_at stays. It is a single statement and so commits by itself, without
// BEGIN.
StoreResult PgStore::reject(std::string_view topic, RejectReason reason, std::string_view detail,
                            std::string_view payload) {
    // The topic and the detail as printable ASCII (the detail may quote the
    // bytes of a message that is not UTF-8), both bounded.
    auto printable = [](std::string_view s, size_t max) {
        std::string out;
        for (char c : s.substr(0, max)) {
            out += (c >= 0x20 && c < 0x7f) ? c : '?';
        }
        return out;
    };
    const std::string kept(payload.substr(0, kRejectPayloadBytes));
    // The 3 at the end marks $4, the payload, as binary. It goes with its length, so zero bytes
    // and broken UTF-8 arrive as they are. The payload may be cut, but last_bytes records its full
    // size.
    const PgResult r =
        db_.exec("INSERT INTO rejects (topic, reason, count, first_at, last_at, last_detail,"
                 " last_payload, last_bytes)"
                 " VALUES ($1, $2, 1, now(), now(), $3, $4, $5::integer)"
                 " ON CONFLICT (topic, reason) DO UPDATE SET count = rejects.count + 1,"
                 " last_at = now(), last_detail = excluded.last_detail,"
                 " last_payload = excluded.last_payload, last_bytes = excluded.last_bytes",
                 {printable(topic, 256), reasonCode(reason), printable(detail, 512), kept,
                  std::to_string(payload.size())},
                 {3});
    if (!r.ok) {
        return fail(r);
    }
    return {Outcome::Stored, ""};
}

} // namespace central
