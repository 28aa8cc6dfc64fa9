// A fresh database for each test on one private PostgreSQL server per test
// program, with the central program's schema (or none).
#pragma once

#include "pg_store.h"
#include "support/postgres_process.h"

#include <memory>
#include <string>
#include <vector>

namespace central::test {

class TestDatabase {
public:
    // `migrated`: with the program's schema.
    explicit TestDatabase(bool migrated = true);
    ~TestDatabase();

    // The server all databases of this program live on (started once).
    static test_support::PostgresProcess &server();
    const std::string &name() const { return name_; }
    std::string conninfo() const { return server().conninfo(name_); }
    PgConnection &db() { return *db_; }

    // The one value of a query (fails the test when there is not exactly
    // one row).
    std::string value(const std::string &sql, const std::vector<Param> &params = {});
    std::vector<std::vector<std::string>> rows(const std::string &sql,
                                               const std::vector<Param> &params = {});

private:
    std::string name_;
    std::unique_ptr<PgConnection> db_;
};

// Milliseconds since the epoch, now.
long long nowMs();
// "2025-03-01T10:00:00.000Z" for `epochMs`.
std::string timeText(long long epochMs);
// The same for a time `offsetMs` from now.
inline std::string rfc3339(long long offsetMs = 0) {
    return timeText(nowMs() + offsetMs);
}

} // namespace central::test
