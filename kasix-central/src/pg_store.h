// The database: PostgreSQL through libpq.
//
// libpq rather than libpqxx: the program needs exactly what libpq's C calls
// give without a layer over them (parameters sent apart from the SQL text,
// a payload sent as binary bytea, the SQLSTATE of a failure to tell the
// message's fault from the connection's, PQstatus to see that the
// connection is gone), and Debian 12's libpqxx 6.4 predates C++20, which
// this project builds with.
#pragma once

#include "migrations.h"
#include "store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace central {

// One parameter of a statement: a text (the SQL casts it) or NULL.
using Param = std::optional<std::string>;

// What a statement gave back.
struct PgResult {
    bool ok = false;
    std::string sqlstate; // of a failure; "" when the connection failed
    std::string error;
    long affected = 0;                          // rows inserted or updated
    std::vector<std::vector<std::string>> rows; // the rows' values as text
};

// A libpq connection; reopened when lost.
class PgConnection {
public:
    // `conninfo` is a libpq connection string or URI; it is never logged.
    explicit PgConnection(std::string conninfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Opens the connection when there is none or it broke; false (and
    // error()) when it cannot.
    bool ensure();
    const std::string &error() const { return error_; }
    // One statement with parameters ($1...), text results. `binary` lists
    // the parameters sent as bytes (bytea) instead of text.
    PgResult exec(const std::string &sql, const std::vector<Param> &params = {},
                  const std::vector<int> &binary = {});
    // Several statements without parameters (the migrations' SQL).
    PgResult script(const std::string &sql);
    bool broken() const;

private:
    std::string conninfo_;
    pg_conn *conn_ = nullptr;
    std::string error_;
};

// A failure's SQLSTATE is the message's fault (a data exception, class 22,
// or a constraint, class 23): the message is refused. Anything else (the
// connection, the server shutting down, a lock, a missing table) is not
// the message's and is tried again.
bool isMessageFault(const std::string &sqlstate);

// The schema's migrations: applied at start, each in order, all in one
// transaction under an advisory lock (copies starting at once wait for each
// other), each recorded in schema_version.
struct MigrationReport {
    int from = 0, to = 0;
    std::vector<std::string> applied; // the files' names
};
class SchemaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Throws SchemaError when the database is newer than `all` or a migration
// fails for its SQL; returns nothing when the connection failed (try again).
std::optional<MigrationReport> migrate(PgConnection &db, const std::vector<Migration> &all,
                                       std::string &error);

class PgStore : public Store {
public:
    // `storedBy` names this copy of the program in the rows it writes.
    PgStore(PgConnection &db, std::string storedBy) : db_(db), storedBy_(std::move(storedBy)) {}

    StoreResult store(const Message &m) override;
    StoreResult reject(std::string_view topic, RejectReason reason, std::string_view detail,
                       std::string_view payload) override;

private:
    StoreResult fail(const PgResult &r);
    StoreResult storeEvent(const Message &m);
    StoreResult storeState(const Message &m);
    StoreResult storeLink(const Message &m);
    // A printer's state into its history and, when newest, its state now.
    PgResult putState(const Message &m, const char *member, const Param &eventId);

    PgConnection &db_;
    std::string storedBy_;
};

} // namespace central
