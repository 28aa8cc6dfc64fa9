// A program of the project run by a test or a benchmark (the emulator, the
// service, a private server): a private folder, started by process id and
// ready once the program says so through a file of its own, stopped by a
// signal and waited for.
#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    // `program` is the path of the program; `folder` names the private
    // folder under the system's temporary directory.
    ChildProcess(std::string program, const std::string &folder);
    // Stops a running program (SIGTERM).
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    const std::string &program() const { return program_; }
    // A file of the private folder.
    std::string path(const std::string &name) const;
    // The text of a file of the private folder ("" when there is none).
    std::string read(const std::string &name) const;

    // SIGTERM (or `sig`) and wait; the wait status, or -1 when not running.
    int stop() { return end(15); }
    int kill9() { return end(9); }
    void signal(int sig) const;
    pid_t pid() const { return pid_; }
    // The wait status of a program that ended before it was ready (-1 when
    // none did).
    int exitStatus() const { return exitStatus_; }

protected:
    // Stops a running program, then starts `args` (the program's path is put
    // in front) with both output streams appended to `logName`, and `env`
    // ("NAME=VALUE") in its environment. True once `ready()` holds; false
    // when the program ended first (exitStatus() tells how) or after
    // `waitMs`.
    bool startAndWait(const std::vector<std::string> &args, const std::string &logName,
                      const std::function<bool()> &ready, int waitMs = 10000,
                      const std::vector<std::string> &env = {});

private:
    int end(int sig);

    std::string program_;
    TempDir dir_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

} // namespace test_support
