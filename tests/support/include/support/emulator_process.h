// Runs the fiscal-emulator program for tests and benchmarks: a private folder,
// start and stop by process id, the state file and the paper roll.
#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

class EmulatorProcess {
public:
    // A fresh folder under the system's temporary directory.
    explicit EmulatorProcess(std::string program) : program_(std::move(program)) {}
    ~EmulatorProcess() { stop(); }
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    std::string link() const { return path("ttyFISCAL"); }
    // Without the state file the emulator writes nothing per command but the
    // paper roll (for benchmarks).
    bool writeState = true;

    // Starts the program; true once it has written its pid file.
    bool start(const std::vector<std::string> &extra = {}) {
        stop();
        std::filesystem::remove(path("emulator.pid"));
        std::vector<std::string> args = {program_,
                                         "--link",
                                         link(),
                                         "--db",
                                         path("fm.sqlite"),
                                         "--paper",
                                         path("paper.txt"),
                                         "--pid-file",
                                         path("emulator.pid")};
        if (writeState) {
            args.push_back("--state-file");
            args.push_back(path("state.json"));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (auto &a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            std::string log = path("emulator.log");
            if (freopen(log.c_str(), "a", stdout) == nullptr ||
                freopen(log.c_str(), "a", stderr) == nullptr) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(path("emulator.pid"))) {
                return true;
            }
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // SIGTERM and wait; the exit status (or -1 when not running).
    int stop() { return end(SIGTERM); }
    int kill9() { return end(SIGKILL); }
    void signal(int sig) const {
        if (pid_ > 0) {
            ::kill(pid_, sig);
        }
    }
    pid_t pid() const { return pid_; }

    // The state file as name -> text of the value.
    std::map<std::string, std::string> state() const {
        std::map<std::string, std::string> out;
        std::ifstream in(path("state.json"));
        std::string line;
        while (std::getline(in, line)) {
            auto q1 = line.find('"');
            auto q2 = line.find('"', q1 + 1);
            auto colon = line.find(':', q2);
            if (q1 == std::string::npos || q2 == std::string::npos || colon == std::string::npos) {
                continue;
            }
            std::string v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '"')) {
                v.erase(v.begin());
            }
            while (!v.empty() && (v.back() == ',' || v.back() == '"')) {
                v.pop_back();
            }
            out[line.substr(q1 + 1, q2 - q1 - 1)] = v;
        }
        return out;
    }
    std::string paper() const { return read("paper.txt"); }
    std::string log() const { return read("emulator.log"); }

private:
    std::string read(const std::string &name) const {
        std::ifstream in(path(name));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int end(int sig) {
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, sig);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }

    std::string program_;
    TempDir dir_{"fiscal-emulator"};
    pid_t pid_ = -1;
};

} // namespace test_support
