// The serial library over tcp:// against the fiscal-emulator program
// listening on a free loopback port, and against sockets of the test's own
// that refuse, never answer or never finish the connection.
#include "korvan/korvan.h"
#include "support/emulator_process.h"

#include <kasix/Kasix.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif
#ifndef KORVAN_OPEN_HELPER
#error "KORVAN_OPEN_HELPER must name the open helper"
#endif

namespace {

using test_support::EmulatorProcess;
using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Reply {
    int16_t rc;
    std::string data;
    std::string status;
};

Reply send(int32_t h, uint8_t seq, const std::string &cmd) {
    char data[512] = {};
    char status[512] = {};
    std::string copy = cmd;
    Reply r;
    r.rc = WriteCommand(h, seq, copy.data(), data, status);
    r.data = data;
    r.status = status;
    return r;
}

kasix::Text u(const std::string &s) {
    return kasix::Text(s.begin(), s.end());
}

std::string a(const kasix::Text &t) {
    std::string out;
    for (char16_t c : t) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// A loopback socket of the test: bound to a free port, listening or not.
class Socket {
public:
    explicit Socket(bool listening, int backlog = 4) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0 ||
            (listening && listen(fd_, backlog) != 0)) {
            close(fd_);
            fd_ = -1;
        }
        port_ = ntohs(sa.sin_port);
    }
    ~Socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }
    std::string name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    // A client connection of the test's own to this socket.
    int connectOnce() const {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port_);
        if (connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            close(c);
            return -1;
        }
        return c;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// InitComm(1) from another program (the devices this process holds do not
// count there); its result.
int openElsewhere() {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execl(KORVAN_OPEN_HELPER, KORVAN_OPEN_HELPER, "1", static_cast<char *>(nullptr));
        _exit(98);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? -WEXITSTATUS(st) : 1000;
}

class KorvanTcp : public ::testing::Test {
protected:
    EmulatorProcess emu{EMULATOR_PROGRAM};

    void SetUp() override {
        for (const char *v : {"KORVAN_BAUD", "KORVAN_TRACE", "KORVAN_OVERALL_LIMIT_MS",
                              "KORVAN_NAK_RETRIES", "KORVAN_WRITE_TIMEOUT_MS"}) {
            unsetenv(v);
        }
        setenv("KORVAN_ANSWER_TIMEOUT_MS", "300", 1);
        setenv("KORVAN_RETRIES", "2", 1);
        setenv("KORVAN_CONNECT_TIMEOUT_MS", "400", 1);
        emu.listenOn = "127.0.0.1:0";
    }
    void start(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"--report-ms", "50"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(emu.start(args)) << emu.log();
        ASSERT_EQ(emu.address().rfind("tcp://127.0.0.1:", 0), 0u) << emu.log();
        setenv("KORVAN_PORT1", emu.address().c_str(), 1);
    }
    long num(const std::string &key) { return std::stol(emu.state().at(key)); }
};

TEST_F(KorvanTcp, WholeReceiptAndReportsThroughTheDriver) {
    start();
    const std::string trace = emu.path("trace.txt");
    setenv("KORVAN_TRACE", trace.c_str(), 1);
    kasix::Kasix k;
    kasix::Text r, st;
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.PocniSmetka(r, st)) << a(r);
    ASSERT_TRUE(k.PecatiRed(u("Sok od portokal"), 2, 45.5f, 18, r, st)) << a(r);
    ASSERT_TRUE(k.PecatiRed(u("Kesa"), 1, 2, 18, r, st)) << a(r);
    ASSERT_TRUE(k.PlakanjeNaSmetkaSoNacin(u("Hvala"), u(""), u("P"), 100.0f, r, st)) << a(r);
    EXPECT_EQ(a(r), "R,0000000007.00");
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st)) << a(r);
    ASSERT_TRUE(k.PecatiBezNuliranje(r, st)) << a(r);
    float total = -1, ga = -1, gb = -1;
    EXPECT_EQ(k.DnevenEkran(total, ga, gb, r, st), u(""));
    EXPECT_FLOAT_EQ(total, 93.0f);
    ASSERT_TRUE(k.PecatiSoNuliranje(r, st)) << a(r);
    EXPECT_EQ(k.ZatvoriPort(), 0);

    EXPECT_EQ(num("receipts"), 0); // the closure started a new day
    EXPECT_EQ(num("closures"), 1);
    EXPECT_EQ(num("duplicates"), 0);
    EXPECT_NE(emu.paper().find("Sok od portokal"), std::string::npos);
    // The trace names the peer.
    std::ifstream in(trace);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("connected to " + emu.address().substr(6)), std::string::npos)
        << ss.str();
}

TEST_F(KorvanTcp, SameSequenceNumberAfterADroppedConnectionGoesUnderTheGuard) {
    // Executed commands: 1 the status request at open, 2 the header line,
    // whose answer never leaves: the emulator closes the connection.
    start({"--drop-after", "2"});
    const std::string trace = emu.path("trace.txt");
    setenv("KORVAN_TRACE", trace.c_str(), 1);
    const int32_t h = InitComm(1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(send(h, 0x21, "+1TCP SHOP").rc, KORVAN_E_CONNECTION_LOST);
    EXPECT_EQ(num("executed"), 2);
    // The host's next command under the same number: without the guard the
    // printer would take it for a repetition and send the header's answer.
    const Reply clock = send(h, 0x21, ">");
    ASSERT_EQ(clock.rc, KORVAN_OK);
    EXPECT_EQ(clock.data.size(), std::string("dd-MM-yy HH:MM:SS").size()) << clock.data;
    EXPECT_EQ(clock.status.size(), 6u);
    EXPECT_EQ(num("executed"), 4); // the status request, then the clock
    EXPECT_EQ(num("duplicates"), 0);
    // The same number once more is a repetition no longer: guard again.
    EXPECT_EQ(send(h, 0x22, "J").rc, KORVAN_OK);
    EXPECT_EQ(CloseComm(h), KORVAN_OK);
    std::ifstream in(trace);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("connection lost"), std::string::npos) << ss.str();
    EXPECT_NE(emu.log().find("connection dropped after command 2"), std::string::npos) << emu.log();
}

TEST_F(KorvanTcp, SecondClientIsRefusedAndTheFirstKeepsWorking) {
    start();
    const int32_t h = InitComm(1);
    ASSERT_GT(h, 0);
    // Within this process the device is busy; elsewhere the device refuses.
    EXPECT_EQ(InitComm(1), KORVAN_E_PORT_BUSY);
    EXPECT_EQ(openElsewhere(), KORVAN_E_DEVICE_REFUSED);
    EXPECT_NE(emu.log().find("refused"), std::string::npos) << emu.log();
    EXPECT_EQ(send(h, 0x30, "J").rc, KORVAN_OK);
    EXPECT_EQ(CloseComm(h), KORVAN_OK);
    // Once the first has gone, the next client is served.
    EXPECT_EQ(openElsewhere(), KORVAN_OK);
}

TEST_F(KorvanTcp, AddressFormsReachTheEmulator) {
    start();
    const std::string port = emu.address().substr(emu.address().rfind(':') + 1);
    for (const std::string &name : {"tcp://localhost:" + port, "tcp://127.0.0.1:" + port}) {
        setenv("KORVAN_PORT1", name.c_str(), 1);
        const int32_t h = InitComm(1);
        ASSERT_GT(h, 0) << name;
        EXPECT_EQ(send(h, 0x30, "J").rc, KORVAN_OK) << name;
        EXPECT_EQ(CloseComm(h), KORVAN_OK);
    }
}

TEST_F(KorvanTcp, Ipv6InBrackets) {
    emu.listenOn = "[::1]:0";
    if (!emu.start({})) {
        if (emu.log().find("cannot listen on [::1]:0") != std::string::npos) {
            GTEST_SKIP() << "no IPv6 loopback here: " << emu.log();
        }
        FAIL() << emu.log();
    }
    ASSERT_EQ(emu.address().rfind("tcp://[::1]:", 0), 0u) << emu.log();
    setenv("KORVAN_PORT1", emu.address().c_str(), 1);
    const int32_t h = InitComm(1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(send(h, 0x30, "J").rc, KORVAN_OK);
    EXPECT_EQ(CloseComm(h), KORVAN_OK);
}

TEST_F(KorvanTcp, OpenFailuresGiveTheirCodesWithinTheirTime) {
    Socket closed(false); // bound, nothing listens
    Socket full(true, 0); // listens, never accepts: its queue is full after one
    ASSERT_TRUE(closed.ok() && full.ok());
    const int filler = full.connectOnce();
    ASSERT_GE(filler, 0);
    struct Case {
        std::string port;
        int code;
        int atMostMs;
    } cases[] = {
        {"tcp://no-such-printer.invalid:9100", KORVAN_E_NO_DEVICE, 5000},
        {closed.name(), KORVAN_E_NO_DEVICE, 1000},
        {full.name(), KORVAN_E_CONNECT_TIMEOUT, 400 + 1500},
        {"tcp://", KORVAN_E_BAD_SETTINGS, 100},
        {"tcp://127.0.0.1", KORVAN_E_BAD_SETTINGS, 100},
        {"tcp://127.0.0.1:0", KORVAN_E_BAD_SETTINGS, 100},
        {"tcp://127.0.0.1:65536", KORVAN_E_BAD_SETTINGS, 100},
        {"tcp://::1:9100", KORVAN_E_BAD_SETTINGS, 100},
        {"tcp://[::1:9100", KORVAN_E_BAD_SETTINGS, 100},
    };
    for (const Case &c : cases) {
        setenv("KORVAN_PORT1", c.port.c_str(), 1);
        const auto t0 = Clock::now();
        EXPECT_EQ(InitComm(1), c.code) << c.port;
        EXPECT_LT(std::chrono::duration_cast<Ms>(Clock::now() - t0).count(), c.atMostMs) << c.port;
    }
    // The connect time-out is a setting like the others.
    setenv("KORVAN_PORT1", closed.name().c_str(), 1);
    setenv("KORVAN_CONNECT_TIMEOUT_MS", "0", 1);
    EXPECT_EQ(InitComm(1), KORVAN_E_BAD_SETTINGS);
    close(filler);
}

TEST_F(KorvanTcp, PeerThatAcceptsAndNeverAnswersTimesOut) {
    Socket silent(true); // the kernel completes the connection; nobody reads
    ASSERT_TRUE(silent.ok());
    setenv("KORVAN_PORT1", silent.name().c_str(), 1);
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "100", 1);
    setenv("KORVAN_RETRIES", "1", 1);
    const int32_t h = InitComm(1); // its status request goes unanswered: still open
    ASSERT_GT(h, 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(send(h, 0x30, "J").rc, KORVAN_E_TIMEOUT);
    // The open's status request went unanswered, so the guard's goes first:
    // two transmissions of 100 ms each, and the command itself is never sent.
    const auto ms = std::chrono::duration_cast<Ms>(Clock::now() - t0).count();
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 200 + 2000);
    EXPECT_EQ(CloseComm(h), KORVAN_OK);
}

TEST_F(KorvanTcp, EmulatorGoneBetweenCommandsIsALostConnection) {
    start();
    const int32_t h = InitComm(1);
    ASSERT_GT(h, 0);
    ASSERT_EQ(send(h, 0x30, "J").rc, KORVAN_OK);
    emu.stop();
    // Closed while idle: found at the next exchange, which tries to connect
    // again and finds nothing.
    EXPECT_EQ(send(h, 0x31, "J").rc, KORVAN_E_CONNECTION_LOST);
    EXPECT_EQ(CloseComm(h), KORVAN_OK);
}

} // namespace
