// Runs the kasix-service program for tests and benchmarks: its configuration
// in a private folder, a free loopback port chosen by the service itself
// (--port 0 and the port file), start and stop by process id.
#pragma once

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace service::test {

// Keeps at most one run of the program, with a private folder for its configuration, journal, port
// file and log. A configuration must be written before start(), which launches the program and
// polls the port file until a port can be read; client() then connects to that port. stop(),
// kill9() and the destructor share end(), which waits for the process and clears pid_, so stopping
// twice does no harm. The folder outlives each run, so a restart finds the same journal.
class ServiceProcess {
public:
    explicit ServiceProcess(std::string program) : program_(std::move(program)) {}
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // A configuration with one printer per device; `extra` is merged into it.
    void configure(const std::vector<std::string> &devices,
                   const nlohmann::json &extra = nlohmann::json::object()) {
        nlohmann::json c = {{"journal_dir", path("journal")}, {"listen", {{"port", 0}}}};
        c["printers"] = nlohmann::json::array();
        for (size_t i = 0; i < devices.size(); ++i) {
            c["printers"].push_back({{"id", "p" + std::to_string(i + 1)},
                                     {"port", devices[i]},
                                     {"serial", {{"answer_timeout_ms", 300}, {"retries", 3}}}});
        }
        // A merge patch joins objects key by key but replaces arrays whole: {"listen": {"port":
        // 8080}} changes just the port, while a "printers" array in extra drops the printers made
        // above.
        c.merge_patch(extra);
        writeConfig(c.dump(2));
    }
    void writeConfig(const std::string &text) { std::ofstream(path("config.json")) << text; }

    // Starts the program; true once it listens.
    bool start(const std::vector<std::string> &extra = {}) {
        stop();
        // A port file left by an earlier run would be read below as this run's port before the
        // program listens.
        std::filesystem::remove(path("port"));
        std::vector<std::string> args = {program_, "--config", path("config.json"), "--port-file",
                                         path("port")};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string log = path("service.log");
        pid_ = test_support::launch({.args = args, .out = log, .err = log, .append = true});
        // Up to 1000 rounds of 10 ms, so about ten seconds; after that the program is left running
        // with pid_ set, for stop() to end.
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(path("port"));
            int p = 0;
            if (in >> p && p > 0) {
                port_ = p;
                return true;
            }
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                // waitpid has already collected the process, so its id must be forgotten: the
                // system may give it to another process, which end() would then signal.
                pid_ = -1;
                exitStatus_ = st;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs the program to its end (for configurations it must refuse).
    int runToEnd(const std::vector<std::string> &extra = {}) {
        // -1 means that the program did listen and is still running; otherwise the result is a raw
        // wait status, to be read with WIFEXITED and WEXITSTATUS.
        if (start(extra)) {
            return -1;
        }
        return exitStatus_;
    }

    int stop() { return end(SIGTERM); }
    int kill9() { return end(SIGKILL); }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string log() const { return test_support::readFile(path("service.log")); }

    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_read_timeout(60, 0);
        c->set_connection_timeout(5, 0);
        return c;
    }

private:
    int end(int sig) {
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, sig);
        int st = 0;
        // Waits without a time limit and returns the raw wait status.
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }

    std::string program_;
    test_support::TempDir dir_{"kasix-service"};
    pid_t pid_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;
};

} // namespace service::test
