// Runs the fiscal-emulator program for tests and benchmarks (a ChildProcess):
// the state file, the paper roll and the control socket.
#pragma once

#include "support/child_process.h"
#include "support/files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

class EmulatorProcess : public ChildProcess {
public:
    // A fresh folder under the system's temporary directory.
    explicit EmulatorProcess(std::string program)
        : ChildProcess(std::move(program), "fiscal-emulator") {}

    std::string link() const { return path("ttyFISCAL"); }
    // The control socket of a started emulator.
    std::string control() const { return path("control.sock"); }
    // Without the state file the emulator writes nothing per command but the
    // paper roll (for benchmarks).
    bool writeState = true;
    // When set (e.g. "127.0.0.1:0"), the emulator serves TCP clients there
    // instead of a pseudo-terminal; address() tells where it listens.
    std::string listenOn;

    // Starts the program; true once it has written its pid file.
    bool start(const std::vector<std::string> &extra = {}) {
        stop();
        std::filesystem::remove(path("emulator.pid"));
        std::vector<std::string> args = {listenOn.empty() ? "--link" : "--listen",
                                         listenOn.empty() ? link() : listenOn,
                                         "--db",
                                         path("fm.sqlite"),
                                         "--paper",
                                         path("paper.txt"),
                                         "--pid-file",
                                         path("emulator.pid"),
                                         "--control",
                                         control()};
        if (writeState) {
            args.push_back("--state-file");
            args.push_back(path("state.json"));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return startAndWait(args, "emulator.log",
                            [this] { return std::filesystem::exists(path("emulator.pid")); });
    }

    // What a run of the program to its end left.
    struct Finished {
        int exitCode = -1; // -1: it did not exit by itself
        std::string out, err;
    };
    // Runs the program with exactly `args` and waits for it.
    Finished runToEnd(const std::vector<std::string> &args) const {
        std::vector<std::string> all = {program()};
        all.insert(all.end(), args.begin(), args.end());
        Finished f;
        f.exitCode = runToExit({.args = all, .out = path("run.out"), .err = path("run.err")});
        f.out = read("run.out");
        f.err = read("run.err");
        return f;
    }

    // Sends one control line ("paper out", "dead on"...) and returns the
    // emulator's reply line without its LF ("" when it could not be reached).
    // Once it returns, the change holds for every packet sent after.
    std::string control(const std::string &line) const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string where = control();
        if (fd < 0 || where.size() >= sizeof addr.sun_path) {
            if (fd >= 0) {
                ::close(fd);
            }
            return "";
        }
        std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
        std::string reply;
        const std::string out = line + "\n";
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
            ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
            char c = 0;
            while (::read(fd, &c, 1) == 1 && c != '\n') {
                reply += c;
            }
        }
        ::close(fd);
        return reply;
    }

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
    // With listenOn: the port name a host uses, "tcp://ADDRESS:PORT", from
    // the line the emulator prints once it listens.
    std::string address() const {
        const std::string text = log();
        const std::string mark = "printer on ";
        const size_t at = text.find(mark);
        if (at == std::string::npos) {
            return "";
        }
        const size_t end = text.find('\n', at);
        return text.substr(at + mark.size(), end - at - mark.size());
    }
    std::string paper() const { return read("paper.txt"); }
    std::string log() const { return read("emulator.log"); }
};

} // namespace test_support
