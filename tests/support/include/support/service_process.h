// Runs the kasix-service program for tests and benchmarks (a ChildProcess):
// its configuration in the private folder, a free loopback port chosen by the
// service itself (--port 0 and the port file).
#pragma once

#include "support/child_process.h"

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

class ServiceProcess : public test_support::ChildProcess {
public:
    explicit ServiceProcess(std::string program)
        : ChildProcess(std::move(program), "kasix-service") {}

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
        c.merge_patch(extra);
        writeConfig(c.dump(2));
    }
    void writeConfig(const std::string &text) { std::ofstream(path("config.json")) << text; }

    // Starts the program; true once it listens.
    bool start(const std::vector<std::string> &extra = {}) {
        stop();
        std::filesystem::remove(path("port"));
        std::vector<std::string> args = {"--config", path("config.json"), "--port-file",
                                         path("port")};
        args.insert(args.end(), extra.begin(), extra.end());
        return startAndWait(
            args, "service.log",
            [this] {
                std::ifstream in(path("port"));
                int p = 0;
                if (in >> p && p > 0) {
                    port_ = p;
                    return true;
                }
                return false;
            },
            10000);
    }
    // Runs the program to its end (for configurations it must refuse).
    int runToEnd(const std::vector<std::string> &extra = {}) {
        if (start(extra)) {
            return -1;
        }
        return exitStatus();
    }

    int port() const { return port_; }
    std::string log() const { return read("service.log"); }

    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_read_timeout(60, 0);
        c->set_connection_timeout(5, 0);
        return c;
    }

private:
    int port_ = 0;
};

} // namespace service::test
