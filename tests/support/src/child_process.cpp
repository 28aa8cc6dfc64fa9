/*
 * Runs a program as a child with files in a folder of its own, and waits until a caller's check
 * says that it is ready. The methods share pid_: startAndWait() sets it, and reaping the child
 * puts it back to -1. They signal only a pid above zero, since kill() takes 0 and -1 as whole
 * groups of processes.
 */
#include "support/child_process.h"

#include "support/files.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace test_support {

ChildProcess::ChildProcess(std::string program, const std::string &folder)
    : program_(std::move(program)), dir_(folder) {}

ChildProcess::~ChildProcess() {
    stop();
}

std::string ChildProcess::path(const std::string &name) const {
    return (dir_ / name).string();
}

std::string ChildProcess::read(const std::string &name) const {
    return readFile(path(name));
}

void ChildProcess::signal(int sig) const {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

bool ChildProcess::startAndWait(const std::vector<std::string> &args, const std::string &logName,
                                const std::function<bool()> &ready, int waitMs,
                                const std::vector<std::string> &env) {
    stop();
    exitStatus_ = -1;
    std::vector<std::string> all = {program_};
    all.insert(all.end(), args.begin(), args.end());
    const std::string log = path(logName);
    // Both streams append to one log, so the output of earlier starts stays readable after a
    // restart.
    pid_ = launch({.args = all, .out = log, .err = log, .append = true, .set = env});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        int st = 0;
        // A child that ends before it is ready is reaped here, which saves waiting out the
        // deadline.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = st;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout the child may still run, so pid_ stays set for a later stop or end().
    return false;
}

int ChildProcess::end(int sig) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, sig);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
}

} // namespace test_support
