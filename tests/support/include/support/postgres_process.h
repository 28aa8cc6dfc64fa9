// A private PostgreSQL server for tests and benchmarks: a cluster made by
// initdb in a temporary folder, the server started by process id with its
// socket in that folder (no TCP port), a superuser with a password
// (scram-sha-256), stopped by a signal and waited for. PostgreSQL refuses to
// run as root: when the test runs as root, initdb and the server run as the
// user nobody (setpriv), and the folder is theirs.
#pragma once

#include "support/temp_dir.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class PostgresProcess {
public:
    // Makes the cluster (initdb); throws std::runtime_error when it cannot.
    PostgresProcess();
    // Stops a running server (fast shutdown).
    ~PostgresProcess();
    PostgresProcess(const PostgresProcess &) = delete;
    PostgresProcess &operator=(const PostgresProcess &) = delete;

    // Starts the server; true once it accepts connections.
    bool start();
    // Fast shutdown (SIGINT: clients are disconnected), then waits; the wait
    // status, or -1 when it was not running.
    int stop();
    // SIGKILL, as a crash; the next start recovers from the write-ahead log.
    int kill9();
    pid_t pid() const { return pid_; }

    // A libpq connection string for `database` as the superuser, with the
    // password.
    std::string conninfo(const std::string &database = "postgres") const;
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    // The folder of the socket (libpq's host).
    std::string socketDir() const;
    std::string log() const;

private:
    int end(int sig);
    // args run as the cluster's owner.
    std::vector<std::string> asOwner(std::vector<std::string> args) const;

    TempDir dir_;
    std::string user_ = "kasix", password_;
    bool root_ = false;
    pid_t pid_ = -1;
};

} // namespace test_support
