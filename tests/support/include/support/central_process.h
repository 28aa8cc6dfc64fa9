// Runs the kasix-central program for tests and benchmarks (a ChildProcess):
// its configuration and the database's connection string (a file of its
// own) in the private folder, ready once it says so through its ready file.
#pragma once

#include "support/child_process.h"
#include "support/files.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace test_support {

class CentralProcess : public ChildProcess {
public:
    explicit CentralProcess(std::string program) : ChildProcess(std::move(program), "central") {}

    // A configuration for the broker at `url` (mqtt://127.0.0.1:PORT) and the
    // database `conninfo`; `extra` is merged into it.
    void configure(const std::string &url, const std::string &clientId, const std::string &conninfo,
                   const nlohmann::json &extra = nlohmann::json::object()) {
        writeFile(path("database"), conninfo + "\n");
        ::chmod(path("database").c_str(), 0600);
        nlohmann::json c = {
            {"broker", {{"url", url}, {"client_id", clientId}, {"keep_alive_s", 5}}},
            {"database", {{"conninfo_file", path("database")}}}};
        c.merge_patch(extra);
        writeFile(path("config.json"), c.dump(2));
    }

    // Starts the program; true once its schema is current and its
    // subscriptions stand. `env` adds "NAME=VALUE" to its environment.
    bool start(const std::vector<std::string> &env = {}, int waitMs = 20000) {
        stop();
        std::filesystem::remove(path("ready"));
        return startAndWait(
            {"--config", path("config.json"), "--ready-file", path("ready")}, "central.log",
            [this] { return std::filesystem::exists(path("ready")); }, waitMs, env);
    }
    // Runs the program with `extra` arguments to its end; the wait status.
    int runToEnd(const std::vector<std::string> &extra, const std::vector<std::string> &env = {}) {
        std::vector<std::string> args = {"--config", path("config.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        if (startAndWait(
                args, "central.log", [] { return false; }, 30000, env)) {
            return -1;
        }
        return exitStatus();
    }
    std::string log() const { return read("central.log"); }
};

} // namespace test_support
