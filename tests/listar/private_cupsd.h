// A private cupsd for the CUPS tests: its own configuration, spool, state and
// log folders in a temporary folder, a loopback port of its own, two raw
// queues whose backend (the test's own, root-owned, mode 0700) copies each
// job into a file, started in the foreground and stopped by its pid.
#pragma once

#include "pdf_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace listar_test {

class PrivateCupsd {
public:
    // Queues: "KlTest" (the server's default) and "Other".
    PrivateCupsd() {
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            start(freePort());
        }
    }
    ~PrivateCupsd() { stop(); }
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool running() const { return pid_ > 0; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string &jobsDir() const { return jobs_; }
    std::string log() const { return readAll(root_ / "log/error_log"); }

    // The job files the backend has written (complete ones only).
    std::vector<std::string> jobs() const {
        std::vector<std::string> done;
        for (const auto &name : filesIn(jobs_)) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) {
                done.push_back(jobs_ + "/" + name);
            }
        }
        return done;
    }
    // Waits until `count` jobs more than `before` have arrived; the new ones.
    std::vector<std::string> waitForNewJobs(const std::vector<std::string> &before, size_t count,
                                            int seconds = 30) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<std::string> fresh;
        do {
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
    // What the server knows of every job of every queue ("lpstat -W all -o").
    std::string jobList() const {
        return run("lpstat -h " + server() + " -W all -o 2>/dev/null || true");
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    static int freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        ::close(s);
        return port;
    }

    void write(const std::string &path, const std::string &text, mode_t mode = 0644) {
        writeAll(path, text);
        ::chmod(path.c_str(), mode);
    }

    void start(int port) {
        port_ = port;
        const std::string d = root_.path();
        ::chmod(d.c_str(), 0755);
        for (const char *sub : {"conf", "bin", "bin/backend", "spool", "spool/tmp", "cache",
                                "state", "log", "jobs"}) {
            ::mkdir((root_ / sub).c_str(), 0755);
        }
        for (const char *sub : {"filter", "daemon", "notifier", "cgi-bin"}) {
            const std::string link = root_ / (std::string("bin/") + sub);
            ::unlink(link.c_str());
            if (::symlink((std::string("/usr/lib/cups/") + sub).c_str(), link.c_str()) != 0) {
                ADD_FAILURE() << "symlink " << link;
            }
        }
        jobs_ = root_ / "jobs";
        ::chmod(jobs_.c_str(), 0700);
        // The backend: run as root because it is root's and mode 0700.
        write(root_ / "bin/backend/kltest",
              "#!/bin/sh\n"
              "if [ $# -eq 0 ]; then echo 'direct kltest \"Unknown\" \"Listar test\"'; exit 0; fi\n"
              "out=\"${DEVICE_URI#kltest:}-$1\"\n"
              "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
              "mv \"$out.part\" \"$out.pdf\"\n",
              0700);
        write(root_ / "conf/cupsd.conf", "LogLevel info\n"
                                         "Listen 127.0.0.1:" +
                                             std::to_string(port) +
                                             "\n"
                                             "Browsing Off\n"
                                             "WebInterface No\n"
                                             "DefaultAuthType None\n"
                                             "<Location />\n  Order allow,deny\n  Allow all\n"
                                             "</Location>\n"
                                             "<Policy default>\n  <Limit All>\n"
                                             "    Order deny,allow\n  </Limit>\n</Policy>\n");
        write(root_ / "conf/cups-files.conf",
              "ServerRoot " + d + "/conf\nServerBin " + d + "/bin\nDataDir /usr/share/cups\n" +
                  "RequestRoot " + d + "/spool\nTempDir " + d + "/spool/tmp\nCacheDir " + d +
                  "/cache\nStateDir " + d + "/state\nErrorLog " + d + "/log/error_log\n" +
                  "AccessLog " + d + "/log/access_log\nPageLog " + d + "/log/page_log\n" +
                  "Printcap " + d + "/printcap\nUser lp\nGroup lp\nSystemGroup root\n");
        write(root_ / "conf/printers.conf",
              "<DefaultPrinter KlTest>\nInfo Listar test queue\nDeviceURI kltest:" + jobs_ +
                  "/klt\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n"
                  "<Printer Other>\nDeviceURI kltest:" +
                  jobs_ + "/other\nState Idle\nAccepting Yes\nShared No\n</Printer>\n",
              0600);

        const pid_t child = ::fork();
        if (child == 0) {
            const std::string conf = root_ / "conf/cupsd.conf";
            const std::string files = root_ / "conf/cups-files.conf";
            const std::string out = root_ / "log/stdout";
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
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            // Its own queue on its own port: the device names this test's folder
            // (another server that took the port meanwhile would not).
            const std::string probe =
                "lpstat -h " + server() + " -v KlTest 2>/dev/null | grep -qF '" + jobs_ + "/klt'";
            if (std::system(probe.c_str()) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop();
    }

    TempDir root_{"listar-cupsd"};
    std::string jobs_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace listar_test
