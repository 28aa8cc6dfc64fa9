#include "support/process.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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
    // The child's argument vector and environment are made before fork: only
    // calls that are safe between fork and exec run in the child (a test may
    // have threads, so the child must not allocate).
    std::vector<char *> argv;
    for (const std::string &a : l.args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env;
    auto dropped = [&l](const std::string &entry) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const std::string &u : l.unset) {
            if (u == name) {
                return true;
            }
        }
        for (const std::string &s : l.set) {
            if (s.substr(0, s.find('=')) == name) {
                return true;
            }
        }
        return false;
    };
    for (char **e = environ; *e != nullptr; ++e) {
        if (!dropped(*e)) {
            env.emplace_back(*e);
        }
    }
    for (const std::string &entry : l.set) {
        env.push_back(entry.find('=') == std::string::npos ? entry + "=" : entry);
    }
    std::vector<char *> envp;
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    const int outFlags = O_WRONLY | O_CREAT | (l.append ? O_APPEND : O_TRUNC);
    if (!redirect(l.in, 0, O_RDONLY) || !redirect(l.out, 1, outFlags) ||
        (l.err == l.out ? (!l.out.empty() && ::dup2(1, 2) < 0) : !redirect(l.err, 2, outFlags))) {
        ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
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
