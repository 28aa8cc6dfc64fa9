// A private PostgreSQL server for tests and benchmarks: a cluster made by
// initdb in a temporary folder, the server started by process id with its
// socket in that folder (no TCP port), a superuser with a password
// (scram-sha-256), stopped by a signal and waited for. PostgreSQL refuses to
// run as root: when the test runs as root, initdb and the server run as the
// user nobody (setpriv), and the folder is theirs.
#pragma once

#include "support/child_process.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// (A ChildProcess: kill9() is a crash, from which the next start recovers.)
class PostgresProcess : public ChildProcess {
public:
    // Makes the cluster (initdb); throws std::runtime_error when it cannot.
    PostgresProcess();
    // Stops a running server (fast shutdown).
    ~PostgresProcess() override;

    // Starts the server; true once it accepts connections.
    bool start();
    // Fast shutdown (SIGINT: clients are disconnected, where the SIGTERM of
    // ChildProcess::stop would wait for them), then waits; the wait status,
    // or -1 when it was not running.
    int stop();

    // A libpq connection string for `database` as the superuser, with the
    // password.
    std::string conninfo(const std::string &database = "postgres") const;
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    // The folder of the socket (libpq's host).
    std::string socketDir() const;
    std::string log() const;

private:
    // The program and its arguments as the cluster's owner runs them.
    std::vector<std::string> asOwner(std::vector<std::string> args) const;

    std::string user_ = "kasix", password_;
    bool root_ = false;
};

} // namespace test_support
