// Programs started by the tests: one fork and exec with the standard streams
// in files and the environment changed for the child only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct Launch {
    // args[0] is the program's path.
    std::vector<std::string> args{};
    // Files for the standard streams; "" keeps this process's. `out` and
    // `err` may name the same file, which then holds both in order.
    std::string in{}, out{}, err{};
    // Output appended to the files instead of replacing them.
    bool append = false;
    // Variables removed, then "NAME=VALUE" set, in the child only.
    std::vector<std::string> unset{}, set{};
};

// Starts the program; its process id, or -1 when fork failed. A child that
// cannot open its files ends with 126, one that cannot run the program with
// 127.
pid_t launch(const Launch &l);

// Waits for `pid`; its exit code, or -1 when it did not exit by itself.
int waitForExit(pid_t pid);

// launch() and waitForExit().
int runToExit(const Launch &l);

} // namespace test_support
