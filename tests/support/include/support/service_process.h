// Runs the kasix-service program for tests and benchmarks (a ChildProcess):
// its configuration in the private folder, a free loopback port chosen by the
// service itself (--port 0 and the port file).
#pragma once

#include "support/child_process.h"

#include "support/http_client.h"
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
        // No status requests between requests unless a test asks for them:
        // tests count what reaches the printer.
        nlohmann::json c = {
            {"journal_dir", path("journal")}, {"listen", {{"port", 0}}}, {"status_poll_ms", 0}};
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

    // The configuration's "broker" block of till "t1" of `site` on the broker
    // at `url`, logging in as the site with `password` (written to a file in
    // the private folder) and trusting `caFile`; `more` is merged into the
    // block (keep-alive, reconnection).
    nlohmann::json brokerLink(const std::string &url, const std::string &site,
                              const std::string &password, const std::string &caFile,
                              const nlohmann::json &more = nlohmann::json::object()) const {
        std::ofstream(path("broker-password")) << password << "\n";
        nlohmann::json link = {{"url", url},
                               {"site", site},
                               {"till", "t1"},
                               {"username", site},
                               {"password_file", path("broker-password")},
                               {"ca_file", caFile}};
        link.merge_patch(more);
        return {{"broker", link}};
    }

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

    std::unique_ptr<test_support::HttpClient> client() const {
        return std::make_unique<test_support::HttpClient>("127.0.0.1",
                                                          static_cast<uint16_t>(port_));
    }

private:
    int port_ = 0;
};

} // namespace service::test
