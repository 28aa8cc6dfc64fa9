#include "support/process.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

// In the child: `name` opened onto `fd`; false when it cannot be.
bool redirect(const std::string &name, int fd, int flags) {
    if (name.empty()) {
        return true;
    }
    const int f = ::open(name.c_str(), flags, 0600);
    if (f < 0) {
        return false;
    }
    const bool ok = ::dup2(f, fd) >= 0;
    ::close(f);
    return ok;
}

} // namespace

pid_t launch(const Launch &l) {
    // The child's argument vector is made before fork: only calls that are
    // safe between fork and exec run in the child.
    std::vector<char *> argv;
    for (const std::string &a : l.args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    for (const std::string &name : l.unset) {
        ::unsetenv(name.c_str());
    }
    for (const std::string &entry : l.set) {
        const size_t eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(),
                 eq == std::string::npos ? "" : entry.substr(eq + 1).c_str(), 1);
    }
    const int outFlags = O_WRONLY | O_CREAT | (l.append ? O_APPEND : O_TRUNC);
    if (!redirect(l.in, 0, O_RDONLY) || !redirect(l.out, 1, outFlags) ||
        (l.err == l.out ? (!l.out.empty() && ::dup2(1, 2) < 0) : !redirect(l.err, 2, outFlags))) {
        ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int waitForExit(pid_t pid) {
    int st = 0;
    if (pid <= 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) {
        return -1;
    }
    return WEXITSTATUS(st);
}

int runToExit(const Launch &l) {
    return waitForExit(launch(l));
}

} // namespace test_support
