#include "support/postgres_process.h"

#include "support/files.h"
#include "support/process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
constexpr int kPort = 5432; // names the socket file only: no TCP

std::string randomPassword() {
    std::random_device rd;
    std::string out;
    const char *chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 24; ++i) {
        out += chars[rd() % 62];
    }
    return out;
}

void own(const std::filesystem::path &p, const passwd *pw) {
    if (pw != nullptr && ::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        throw std::runtime_error("cannot give " + p.string() + " to nobody");
    }
}

} // namespace

// As root, the server is started through setpriv (which becomes it: the
// process id is the server's).
PostgresProcess::PostgresProcess()
    : ChildProcess(::geteuid() == 0 ? "/usr/bin/setpriv" : kBin + "postgres", "postgres"),
      password_(randomPassword()) {
    root_ = ::geteuid() == 0;
    const passwd *pw = root_ ? ::getpwnam("nobody") : nullptr;
    if (root_ && pw == nullptr) {
        throw std::runtime_error("no user nobody to run PostgreSQL as");
    }
    const std::filesystem::path dir = path("");
    // nobody passes through the test's folder to its own data and socket.
    ::chmod(dir.c_str(), 0711);
    std::filesystem::create_directory(dir / "data");
    std::filesystem::create_directory(dir / "socket");
    ::chmod((dir / "data").c_str(), 0700);
    writeFile(dir / "password", password_ + "\n");
    for (const char *p : {"data", "socket", "password"}) {
        own(dir / p, pw);
    }
    const int rc = runToExit({.args = asOwner({kBin + "initdb", "-D", path("data"), "-U", user_,
                                               "--pwfile", path("password"), "--auth=scram-sha-256",
                                               "-E", "UTF8", "--locale=C", "--no-sync"}),
                              .out = path("initdb.log"),
                              .err = path("initdb.log")});
    std::filesystem::remove(dir / "password");
    if (rc != 0) {
        throw std::runtime_error("initdb failed: " + read("initdb.log"));
    }
}

PostgresProcess::~PostgresProcess() {
    stop();
}

std::vector<std::string> PostgresProcess::asOwner(std::vector<std::string> args) const {
    if (!root_) {
        return args;
    }
    const passwd *pw = ::getpwnam("nobody");
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                                    "--regid=" + std::to_string(pw->pw_gid), "--clear-groups",
                                    "--"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

bool PostgresProcess::start() {
    stop();
    // ChildProcess puts its program in front: the rest of the command.
    std::vector<std::string> args = asOwner(
        {kBin + "postgres", "-D", path("data"), "-k", socketDir(), "-p", std::to_string(kPort),
         "-c", "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=400"});
    args.erase(args.begin());
    // The server writes "ready" on the pid file's eighth line once it
    // accepts connections.
    auto ready = [this] {
        std::ifstream in(path("data/postmaster.pid"));
        std::string line;
        for (int i = 0; i < 8 && std::getline(in, line); ++i) {
        }
        return line.rfind("ready", 0) == 0;
    };
    // After a SIGKILL the old server's backends end on their own a moment
    // later; until they have, a new server refuses to start: it is tried
    // again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (startAndWait(args, "server.log", ready, 30000)) {
            return true;
        }
        if (exitStatus() == -1) {
            return false; // not ready in time, still running
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

int PostgresProcess::stop() {
    signal(SIGINT);
    return ChildProcess::stop();
}

std::string PostgresProcess::socketDir() const {
    return path("socket");
}

std::string PostgresProcess::conninfo(const std::string &database) const {
    return "host=" + socketDir() + " port=" + std::to_string(kPort) + " user=" + user_ +
           " password=" + password_ + " dbname=" + database;
}

std::string PostgresProcess::log() const {
    return read("server.log");
}

} // namespace test_support
