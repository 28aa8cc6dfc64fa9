// Print servers for the tests, all on the loopback interface:
//   RefusingPrintServer  a port of its own, bound and never listening: every
//                        connection is refused (CUPS_SERVER names it when no
//                        print server may be consulted).
//   SilentPrintServer    a port of its own, listening and never accepting: the
//                        connection is made, no answer ever comes.
//   PrivateCupsd         a real cupsd of the test's own: its configuration,
//                        spool, state and log in a temporary folder, a port of
//                        its own, two raw queues whose backend (root-owned,
//                        mode 0700, so it needs root) copies each job into a
//                        file; started in the foreground, stopped by its pid.
#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// A loopback port no one listens on at the moment of the call (0 when none
// could be found).
int freeLoopbackPort();

// A loopback port held by this object until it goes. Throws std::system_error
// when no port can be had.
class LoopbackPort {
public:
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;
    int port() const { return port_; }
    // "127.0.0.1:<port>", as CUPS_SERVER takes it.
    std::string server() const;

protected:
    explicit LoopbackPort(bool listening);
    ~LoopbackPort();

private:
    int socket_ = -1;
    int port_ = 0;
};

class RefusingPrintServer : public LoopbackPort {
public:
    RefusingPrintServer() : LoopbackPort(false) {}
};

class SilentPrintServer : public LoopbackPort {
public:
    SilentPrintServer() : LoopbackPort(true) {}
};

class PrivateCupsd {
public:
    // Queues: "KlTest" (the server's default, jobs named <jobsDir>/klt-<id>.pdf)
    // and "Other" (<jobsDir>/other-<id>.pdf). Tries a few ports; running()
    // tells whether one of them served.
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string &jobsDir() const { return jobs_; }
    std::string log() const;

    // The job files the backend has written (complete ones only), sorted.
    std::vector<std::string> jobs() const;
    // Waits until `count` jobs more than `before` have arrived; the new ones.
    std::vector<std::string> waitForNewJobs(const std::vector<std::string> &before, size_t count,
                                            int seconds = 30) const;
    // What the server knows of every job of every queue ("lpstat -W all -o").
    std::string jobList() const;

    // SIGTERM and wait; nothing when it is not running.
    void stop();

private:
    void start(int port);

    TempDir root_{"test-cupsd"};
    std::string jobs_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace test_support
