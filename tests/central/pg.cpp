/*
 * Gives each TestDatabase a database of its own on one PostgreSQL server, which the first call of
 * server() starts. The constructor creates the database over a short connection to "postgres",
 * then opens the connection that rows() and value() use. Failed queries there become test
 * failures, but the test goes on.
 */
#include "pg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>

namespace central::test {

test_support::PostgresProcess &TestDatabase::server() {
    static test_support::PostgresProcess *s = [] {
        auto *p = new test_support::PostgresProcess();
        if (!p->start()) {
            ADD_FAILURE() << "PostgreSQL did not start: " << p->log();
        }
        // Stopped when the test program ends.
        std::atexit([] { delete s; });
        return p;
    }();
    return *s;
}

TestDatabase::TestDatabase(bool migrated) {
    static std::atomic<int> counter{0};
    // Process 4711 gets t4711_0, then t4711_1. The leading letter lets the name stand unquoted in
    // SQL.
    name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    PgConnection admin(server().conninfo("postgres"));
    const PgResult r = admin.script("CREATE DATABASE " + name_);
    EXPECT_TRUE(r.ok) << r.error;
    db_ = std::make_unique<PgConnection>(conninfo());
    if (migrated) {
        std::string error;
        const auto report = migrate(*db_, orderMigrations(builtInMigrations()), error);
        EXPECT_TRUE(report) << error;
    }
}

TestDatabase::~TestDatabase() {
    // PostgreSQL refuses to drop a database that is in use, so the own connection goes first;
    // FORCE ends sessions that others still hold.
    db_.reset();
    PgConnection admin(server().conninfo("postgres"));
    admin.script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

std::vector<std::vector<std::string>> TestDatabase::rows(const std::string &sql,
                                                         const std::vector<Param> &params) {
    const PgResult r = db_->exec(sql, params);
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    return r.rows;
}

std::string TestDatabase::value(const std::string &sql, const std::vector<Param> &params) {
    const auto r = rows(sql, params);
    // A failed query or an empty result ends here too, and the caller goes on with an empty text.
    if (r.size() != 1 || r[0].size() != 1) {
        ADD_FAILURE() << sql << ": " << r.size() << " rows";
        return "";
    }
    return r[0][0];
}

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string timeText(long long ms) {
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // 1500 ms gives 1970-01-01T00:00:01.500Z.
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
    return out;
}

} // namespace central::test
