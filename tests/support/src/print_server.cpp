/*
 * Gives tests loopback ports and a private CUPS server that keeps its files under one folder.
 * start() lays out that folder, writes the configuration and a shell backend, forks cupsd and
 * polls until it answers for its own queue; the constructor repeats this on another port when it
 * fails. The backend stores printed documents as .pdf files in the jobs folder, so jobs() and
 * waitForNewJobs() find them by listing that folder, without asking the server. A pid_ above zero
 * stands for a child that still has to be ended and reaped.
 */
#include "support/print_server.h"
#include "support/files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace test_support {

namespace {

namespace fs = std::filesystem;

// A socket bound to a port of its own on the loopback interface, or -1.
int boundLoopbackSocket(int &port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in `addr` is still zero, so the kernel picks a free one and getsockname() tells
    // which.
    if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        // close() may change errno, and LoopbackPort reports the error of the call that failed.
        const int e = errno;
        ::close(s);
        errno = e;
        return -1;
    }
    port = ntohs(addr.sin_port);
    return s;
}

void writeWithMode(const fs::path &path, const std::string &text, mode_t mode) {
    writeFile(path, text);
    ::chmod(path.c_str(), mode);
}

// The standard output of a shell command.
std::string output(const std::string &command) {
    std::string out;
    // When the command cannot be started the result is empty, as it is for a command that prints
    // nothing; the exit status is not passed on.
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

} // namespace

// The port is free only at the moment it is found: the socket is closed again and another process
// may take it before the caller does. A caller has to be ready to try again, as PrivateCupsd is. 0
// means that none was found.
int freeLoopbackPort() {
    int port = 0;
    const int s = boundLoopbackSocket(port);
    if (s < 0) {
        return 0;
    }
    ::close(s);
    return port;
}

LoopbackPort::LoopbackPort(bool listening) {
    // The socket stays open for the object's life, so nobody else gets the port. Bound but not
    // listening, it refuses connections; listening, the kernel completes them although nothing
    // here accepts them.
    socket_ = boundLoopbackSocket(port_);
    if (socket_ < 0) {
        throw std::system_error(errno, std::generic_category(), "bind a loopback port");
    }
    if (listening && ::listen(socket_, 8) != 0) {
        // The destructor does not run for an object whose constructor throws, so the socket is
        // closed by hand, with errno saved first.
        const int e = errno;
        ::close(socket_);
        throw std::system_error(e, std::generic_category(), "listen on a loopback port");
    }
}

LoopbackPort::~LoopbackPort() {
    ::close(socket_);
}

std::string LoopbackPort::server() const {
    return "127.0.0.1:" + std::to_string(port_);
}

PrivateCupsd::PrivateCupsd() {
    // Up to five attempts, each on a newly found port. Nothing is thrown when all of them fail:
    // pid_ is then not above zero.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        start(freeLoopbackPort());
    }
}

PrivateCupsd::~PrivateCupsd() {
    stop();
}

std::string PrivateCupsd::log() const {
    return readFile(root_ / "log/error_log");
}

std::vector<std::string> PrivateCupsd::jobs() const {
    std::vector<std::string> done;
    for (const auto &name : filesIn(jobs_)) {
        // Unfinished jobs end in ".part" and are passed over; the backend renames a file to ".pdf"
        // once it is fully written.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) {
            done.push_back(jobs_ + "/" + name);
        }
    }
    return done;
}

std::vector<std::string> PrivateCupsd::waitForNewJobs(const std::vector<std::string> &before,
                                                      size_t count, int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> fresh;
    do {
        // The list is built anew each round, so no job counts twice. The folder is looked at once
        // even with 0 seconds. After a timeout the result may be shorter than `count`, so the
        // caller has to check its size.
        fresh.clear();
        for (const auto &job : jobs()) {
            if (std::find(before.begin(), before.end(), job) == before.end()) {
                fresh.push_back(job);
            }
        }
        if (fresh.size() >= count) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return fresh;
}

std::string PrivateCupsd::jobList() const {
    return output("lpstat -h " + server() + " -W all -o 2>/dev/null || true");
}

void PrivateCupsd::stop() {
    // Waits without a limit until the server has ended. Setting pid_ to -1 makes a second call do
    // nothing and keeps a signal from reaching a later process with the same number.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

void PrivateCupsd::start(int port) {
    port_ = port;
    const std::string d = root_.path().string();
    // cupsd drops to lp for some of its work: the folder may not stay private.
    ::chmod(d.c_str(), 0755);
    // Parents come before their subfolders, because mkdir() makes one level only. Folders left by
    // an earlier attempt make it fail with no effect.
    for (const char *sub :
         {"conf", "bin", "bin/backend", "spool", "spool/tmp", "cache", "state", "log", "jobs"}) {
        ::mkdir((root_ / sub).c_str(), 0755);
    }
    for (const char *sub : {"filter", "daemon", "notifier", "cgi-bin"}) {
        // A link from an earlier attempt has to go first, since symlink() does not replace one.
        // "backend" is not among the links, so this server sees the test backend and none of the
        // installed ones.
        const fs::path link = root_ / (std::string("bin/") + sub);
        ::unlink(link.c_str());
        if (::symlink((std::string("/usr/lib/cups/") + sub).c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "private cupsd: cannot link %s\n", link.c_str());
            return;
        }
    }
    // The backend builds its file name from the device and the job number: job 7 on KlTest, whose
    // device is "kltest:" plus this folder and "/klt", is written to klt-7.part and then renamed
    // to klt-7.pdf.
    jobs_ = (root_ / "jobs").string();
    ::chmod(jobs_.c_str(), 0700);
    // The backend: run as root because it is root's and mode 0700.
    writeWithMode(
        root_ / "bin/backend/kltest",
        "#!/bin/sh\n"
        "if [ $# -eq 0 ]; then echo 'direct kltest \"Unknown\" \"Listar test\"'; exit 0; fi\n"
        "out=\"${DEVICE_URI#kltest:}-$1\"\n"
        "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
        "mv \"$out.part\" \"$out.pdf\"\n",
        0700);
    // Written again for each attempt, as the port differs. The server listens on loopback only and
    // does not announce its queues.
    writeWithMode(root_ / "conf/cupsd.conf",
                  "LogLevel info\n"
                  "Listen 127.0.0.1:" +
                      std::to_string(port) +
                      "\n"
                      "Browsing Off\n"
                      "WebInterface No\n"
                      "DefaultAuthType None\n"
                      "<Location />\n  Order allow,deny\n  Allow all\n"
                      "</Location>\n"
                      "<Policy default>\n  <Limit All>\n"
                      "    Order deny,allow\n  </Limit>\n</Policy>\n",
                  0644);
    // Everything the server writes is directed into its own folder; DataDir is the installed one.
    writeWithMode(root_ / "conf/cups-files.conf",
                  "ServerRoot " + d + "/conf\nServerBin " + d + "/bin\nDataDir /usr/share/cups\n" +
                      "RequestRoot " + d + "/spool\nTempDir " + d + "/spool/tmp\nCacheDir " + d +
                      "/cache\nStateDir " + d + "/state\nErrorLog " + d + "/log/error_log\n" +
                      "AccessLog " + d + "/log/access_log\nPageLog " + d + "/log/page_log\n" +
                      "Printcap " + d + "/printcap\nUser lp\nGroup lp\nSystemGroup root\n",
                  0644);
    // The two queues share the backend and differ in the file prefix, "klt" or "other", so a
    // file's name shows which queue it came through. Jobs that name no queue go to KlTest.
    writeWithMode(root_ / "conf/printers.conf",
                  "<DefaultPrinter KlTest>\nInfo Listar test queue\nDeviceURI kltest:" + jobs_ +
                      "/klt\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n"
                      "<Printer Other>\nDeviceURI kltest:" +
                      jobs_ + "/other\nState Idle\nAccepting Yes\nShared No\n</Printer>\n",
                  0600);

    // These strings are made before the fork, so the child only passes on pointers that are ready.
    const std::string conf = (root_ / "conf/cupsd.conf").string();
    const std::string files = (root_ / "conf/cups-files.conf").string();
    const std::string out = (root_ / "log/stdout").string();
    const pid_t child = ::fork();
    if (child == 0) {
        // The first open empties the file, the second appends so as not to empty it again. Exit
        // code 126 means that the output could not be redirected, 127 that cupsd could not be run.
        // With -f cupsd stays in the foreground, so the child's process id remains the server's,
        // which stop() relies on.
        if (std::freopen(out.c_str(), "w", stdout) == nullptr ||
            std::freopen(out.c_str(), "a", stderr) == nullptr) {
            ::_exit(126);
        }
        ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    pid_ = child;
    // Ready when it answers for its own queue on its own port.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // The server ended by itself, for example because its port was taken meanwhile. It is
        // reaped here, and pid_ at -1 makes the constructor try the next port.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        // Its own queue on its own port: the device names this server's folder
        // (another server that took the port meanwhile would not).
        const std::string probe =
            "lpstat -h " + server() + " -v KlTest 2>/dev/null | grep -qF '" + jobs_ + "/klt'";
        // The shell returns the status of the last command in the pipe, so 0 means that grep found
        // the device.
        if (std::system(probe.c_str()) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // No answer within 20 seconds: the child is ended, which also resets pid_ for the next
    // attempt.
    stop();
}

} // namespace test_support
