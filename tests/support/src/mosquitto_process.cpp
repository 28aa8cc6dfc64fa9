#include "support/mosquitto_process.h"

#include "support/files.h"
#include "support/print_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

namespace {

bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

} // namespace

MosquittoProcess::MosquittoProcess() : ChildProcess("/usr/sbin/mosquitto", "mosquitto") {}

std::string MosquittoProcess::uri() const {
    return std::string(certFile.empty() ? "tcp" : "ssl") + "://127.0.0.1:" + std::to_string(port_);
}

bool MosquittoProcess::start() {
    stop();
    if (port_ == 0) {
        port_ = freeLoopbackPort();
    }
    std::string c = "per_listener_settings false\n"
                    "listener " +
                    std::to_string(port_) + " 127.0.0.1\n";
    if (!certFile.empty()) {
        c += "cafile " + caFile + "\ncertfile " + certFile + "\nkeyfile " + keyFile + "\n";
    }
    c += std::string("allow_anonymous ") + (anonymous ? "true" : "false") + "\n";
    // Sessions and their queues survive a restart (saved at the stop); no
    // bound on a session's queue but the tests' own.
    c += "persistence true\npersistence_location " + path("") + "\n" +
         "max_queued_messages 0\nmax_inflight_messages 100\n" + "log_dest file " +
         path("mosquitto.log") + "\nlog_type error\nlog_type warning\nlog_type notice\n" +
         "log_type information\nconnection_messages true\n";
    // As root the broker would change to the user mosquitto, which cannot
    // read the test's folder.
    if (::geteuid() == 0) {
        c += "user root\n";
    }
    for (const std::string &line : config) {
        c += line + "\n";
    }
    writeFile(path("mosquitto.conf"), c);
    return startAndWait({"-c", path("mosquitto.conf")}, "mosquitto.out",
                        [this] { return accepts(port_); });
}

} // namespace test_support
