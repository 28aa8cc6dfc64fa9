// The print servers: the refusing one refuses, the silent one takes the
// connection and never answers, the private cupsd takes jobs on both queues
// into its folder and is gone once stopped.
#include "support/files.h"
#include "support/print_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Connects to the loopback port; the socket, or -1 with errno.
int connectTo(int port) {
    // On failure the errno of connect() is what the caller reads, so it is saved around close(),
    // which may change it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(s);
        errno = e;
        return -1;
    }
    return s;
}

// Both servers live at once, so the differing ports show that each holds its own while the other
// runs.
TEST(PrintServer, TheRefusingOneRefusesEveryConnectionOnAPortItHolds) {
    const RefusingPrintServer a;
    const RefusingPrintServer b;
    EXPECT_GT(a.port(), 0);
    EXPECT_NE(a.port(), b.port());
    EXPECT_EQ(a.server(), "127.0.0.1:" + std::to_string(a.port()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Cleared on each pass, or the ECONNREFUSED of the first attempt could stand in for the
        // second.
        errno = 0;
        EXPECT_EQ(connectTo(a.port()), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    }
}

TEST(PrintServer, TheSilentOneTakesTheConnectionAndNeverAnswers) {
    const SilentPrintServer silent;
    const int s = connectTo(silent.port());
    ASSERT_GE(s, 0) << std::strerror(errno);
    const char request[] = "POST / HTTP/1.1\r\n\r\n";
    // The size less one leaves out the terminating zero, so 19 bytes go out. With MSG_NOSIGNAL a
    // closed peer makes send() fail instead of killing the test by SIGPIPE.
    EXPECT_EQ(::send(s, request, sizeof request - 1, MSG_NOSIGNAL), ssize_t(sizeof request - 1));
    pollfd p{s, POLLIN, 0};
    // A hang-up would make the socket readable too, so 0 after 200 ms means that the server
    // neither wrote nor closed.
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "something answered";
    ::close(s);
}

TEST(PrintServer, AFreeLoopbackPortCanBeTaken) {
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The bind fails if anything still holds the port, so freeLoopbackPort() must have let go of
    // it.
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(s);
}

TEST(PrivateCupsd, TakesJobsOnBothQueuesAndIsGoneOnceStopped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: cupsd runs a queue's backend only when root owns it";
    }
    const TempDir scratch("support-cupsd-job");
    const std::string file = (scratch / "job.bin").string();
    const std::string bytes = std::string("%PDF-1.4\n") + std::string(70000, '\x7f') + "\0end";
    std::ofstream(file, std::ios::binary) << bytes;

    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.running()) << cupsd.log();
    // Kept in a local because the checks after stop() still need the number.
    const pid_t pid = cupsd.pid();
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_TRUE(cupsd.jobs().empty());
    struct Case {
        const char *queue; // "" for the server's default
        const char *prefix;
    };
    for (const Case &c : {Case{"", "/klt-"}, Case{"Other", "/other-"}}) {
        SCOPED_TRACE(c.queue);
        // The list before printing lets waitForNewJobs() tell this job's file from that of the
        // earlier case.
        const auto before = cupsd.jobs();
        const std::string command = "lp -h " + cupsd.server() +
                                    (*c.queue != 0 ? std::string(" -d ") + c.queue : "") +
                                    " -o raw '" + file + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto fresh = cupsd.waitForNewJobs(before, 1);
        ASSERT_EQ(fresh.size(), 1u) << cupsd.log();
        // rfind() from position 0 can match only at the start, which makes this a test for the
        // path's prefix.
        EXPECT_EQ(fresh[0].rfind(cupsd.jobsDir() + c.prefix, 0), 0u) << fresh[0];
        // Compared inside EXPECT_TRUE so that a mismatch does not print some 70000 bytes.
        EXPECT_TRUE(readFile(fresh[0]) == bytes) << "the job differs from the file";
    }
    EXPECT_EQ(cupsd.jobs().size(), 2u);

    cupsd.stop();
    EXPECT_FALSE(cupsd.running());
    errno = 0;
    // An ended child that nobody has waited for would still be found here, so ESRCH shows that
    // stop() also reaped it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    cupsd.stop(); // harmless twice
}

} // namespace
