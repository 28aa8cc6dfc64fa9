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

PostgresProcess::PostgresProcess() : dir_("postgres"), password_(randomPassword()) {
    root_ = ::geteuid() == 0;
    const passwd *pw = root_ ? ::getpwnam("nobody") : nullptr;
    if (root_ && pw == nullptr) {
        throw std::runtime_error("no user nobody to run PostgreSQL as");
    }
    // nobody passes through the test's folder to its own data and socket.
    ::chmod(dir_.path().c_str(), 0711);
    std::filesystem::create_directory(dir_ / "data");
    std::filesystem::create_directory(dir_ / "socket");
    ::chmod((dir_ / "data").c_str(), 0700);
    writeFile(dir_ / "password", password_ + "\n");
    writeFile(dir_ / "server.log", "");
    for (const char *p : {"data", "socket", "password", "server.log"}) {
        own(dir_ / p, pw);
    }
    const int rc = runToExit(
        {.args = asOwner({kBin + "initdb", "-D", (dir_ / "data").string(), "-U", user_, "--pwfile",
                          (dir_ / "password").string(), "--auth=scram-sha-256", "-E", "UTF8",
                          "--locale=C", "--no-sync"}),
         .out = (dir_ / "initdb.log").string(),
         .err = (dir_ / "initdb.log").string()});
    std::filesystem::remove(dir_ / "password");
    if (rc != 0) {
        throw std::runtime_error("initdb failed: " + readFile(dir_ / "initdb.log"));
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
    const std::filesystem::path pidFile = dir_ / "data" / "postmaster.pid";
    // After a SIGKILL the old server's backends end on their own a moment
    // later; until they have, a new server refuses to start: it is tried
    // again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_ = launch(
            {.args = asOwner({kBin + "postgres", "-D", (dir_ / "data").string(), "-k", socketDir(),
                              "-p", std::to_string(kPort), "-c", "listen_addresses=", "-c",
                              "fsync=off", "-c", "max_connections=400"}),
             .out = (dir_ / "server.log").string(),
             .err = (dir_ / "server.log").string(),
             .append = true});
        if (pid_ <= 0) {
            return false;
        }
        // The server writes "ready" on the pid file's eighth line once it
        // accepts connections.
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(pidFile);
            std::string line;
            for (int i = 0; i < 8 && std::getline(in, line); ++i) {
            }
            if (line.rfind("ready", 0) == 0) {
                return true;
            }
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

int PostgresProcess::end(int sig) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, sig);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
}

int PostgresProcess::stop() {
    return end(SIGINT);
}

int PostgresProcess::kill9() {
    return end(SIGKILL);
}

std::string PostgresProcess::socketDir() const {
    return (dir_ / "socket").string();
}

std::string PostgresProcess::conninfo(const std::string &database) const {
    return "host=" + socketDir() + " port=" + std::to_string(kPort) + " user=" + user_ +
           " password=" + password_ + " dbname=" + database;
}

std::string PostgresProcess::log() const {
    return readFile(dir_ / "server.log");
}

} // namespace test_support
