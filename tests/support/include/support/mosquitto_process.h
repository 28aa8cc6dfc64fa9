// Debian's MQTT broker for tests and benchmarks (a ChildProcess): its
// configuration, persistence and log in the private folder, a free loopback
// port, started by process id and ready once it accepts connections. A
// restart keeps the port and the sessions it saved.
#pragma once

#include "support/child_process.h"

#include <string>
#include <vector>

namespace test_support {

class MosquittoProcess : public ChildProcess {
public:
    MosquittoProcess();

    // Lines added to the configuration after the listener's (a password
    // file, an ACL, limits...). Read at every start.
    std::vector<std::string> config;
    // TLS on the listener with these PEM files (all three or none); set
    // before start.
    std::string caFile, certFile, keyFile;
    // Clients must give a user name and password (password_file in the
    // configuration lines) when set.
    bool anonymous = true;

    // Starts the broker (after stopping a running one); true once it
    // accepts connections on port().
    bool start();
    int port() const { return port_; }
    // "tcp://127.0.0.1:<port>" (or ssl:// with TLS), as the client library
    // takes it.
    std::string uri() const;
    std::string log() const { return read("mosquitto.log"); }

private:
    int port_ = 0;
};

} // namespace test_support
