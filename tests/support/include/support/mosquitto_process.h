// Runs Debian's mosquitto broker for tests and benchmarks (a ChildProcess):
// on a loopback port kept across restarts, with TLS through a test CA made
// by openssl in its folder (the broker's certificate for 127.0.0.1 and
// localhost), a password file made by mosquitto_passwd and an access list.
// Started by pid; ready once the port takes connections.
#pragma once

#include "support/child_process.h"
#include "support/files.h"
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

class MosquittoProcess : public ChildProcess {
public:
    // The programs: mosquitto, mosquitto_passwd and openssl.
    MosquittoProcess(std::string mosquitto, std::string passwd, std::string openssl)
        : ChildProcess(std::move(mosquitto), "mosquitto"), passwd_(std::move(passwd)),
          openssl_(std::move(openssl)), port_(freeLoopbackPort()) {}

    bool tls = true;
    // Users and their passwords; none: anonymous clients are let in.
    std::map<std::string, std::string> users;
    // The text of the access list; empty: none.
    std::string acl;
    // Sessions and queued messages written to the folder when the broker
    // stops (and every `autosaveS`), read back when it starts.
    bool persistence = false;
    int autosaveS = 1;
    // More lines of the configuration.
    std::string extra;

    uint16_t port() const { return port_; }
    std::string caFile() const { return path("ca.crt"); }
    std::string url() const {
        return std::string(tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
    }

    // Makes the CA and the broker's certificate (once), the password file
    // and the configuration, then starts the broker; true once it listens.
    bool start() {
        if (tls && !certificates()) {
            return false;
        }
        std::string conf = "per_listener_settings false\n";
        // As root it would change to the user "mosquitto", who cannot read
        // this folder.
        if (const passwd *pw = getpwuid(geteuid())) {
            conf += std::string("user ") + pw->pw_name + "\n";
        }
        conf += "listener " + std::to_string(port_) + " 127.0.0.1\n";
        if (tls) {
            conf += "certfile " + path("broker.crt") + "\nkeyfile " + path("broker.key") +
                    "\ncafile " + caFile() + "\ntls_version tlsv1.2\n";
        }
        if (users.empty()) {
            conf += "allow_anonymous true\n";
        } else {
            conf += "allow_anonymous false\npassword_file " + path("passwd") + "\n";
            std::remove(path("passwd").c_str());
            for (const auto &[user, password] : users) {
                std::vector<std::string> args = {passwd_, "-b"};
                if (!std::filesystem::exists(path("passwd"))) {
                    writeFile(path("passwd"), "");
                }
                args.insert(args.end(), {path("passwd"), user, password});
                if (runToExit(
                        {.args = args, .out = path("passwd.log"), .err = path("passwd.log")}) !=
                    0) {
                    return false;
                }
            }
        }
        if (!acl.empty()) {
            writeFile(path("acl"), acl);
            conf += "acl_file " + path("acl") + "\n";
        }
        if (persistence) {
            conf += "persistence true\npersistence_location " + path("") + "\nautosave_interval " +
                    std::to_string(autosaveS) + "\n";
        }
        conf += "max_queued_messages 100000\nset_tcp_nodelay true\n" + extra;
        writeFile(path("mosquitto.conf"), conf);
        return startAndWait({"-c", path("mosquitto.conf")}, "mosquitto.log",
                            [this] { return listening(); });
    }

    std::string log() const { return read("mosquitto.log"); }

private:
    bool listening() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    bool ssl(const std::vector<std::string> &args) const {
        std::vector<std::string> all = {openssl_};
        all.insert(all.end(), args.begin(), args.end());
        return runToExit({.args = all,
                          .out = path("openssl.log"),
                          .err = path("openssl.log"),
                          .append = true}) == 0;
    }

    bool certificates() const {
        if (std::filesystem::exists(path("broker.crt"))) {
            return true;
        }
        writeFile(path("broker.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        return ssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", path("ca.key"), "-out", caFile(), "-days", "2", "-subj",
                    "/CN=kasix test CA"}) &&
               ssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", path("broker.key"), "-out", path("broker.csr"), "-subj",
                    "/CN=localhost"}) &&
               ssl({"x509", "-req", "-in", path("broker.csr"), "-CA", caFile(), "-CAkey",
                    path("ca.key"), "-CAcreateserial", "-out", path("broker.crt"), "-days", "2",
                    "-extfile", path("broker.ext")});
    }

    std::string passwd_, openssl_;
    uint16_t port_;
};

} // namespace test_support
