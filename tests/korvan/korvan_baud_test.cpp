// Per-port line speed: KORVAN_BAUD<N> beside KORVAN_BAUD, read back from the
// pseudo-terminal the library set up.
#include "korvan/korvan.h"
#include "support/pty_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using korvan::test::PtyPeer;

struct Env {
    const char *name;
    const char *value;
};

// Port 1 leads to the scripted peer, which answers each request, so that InitComm() gets its
// status answer and the tests can look at the speed alone.
class KorvanBaud : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment belongs to the process and outlives a test, so settings from the shell
        // or an earlier test are cleared first.
        for (const char *v : {"KORVAN_BAUD", "KORVAN_BAUD1", "KORVAN_BAUD2", "KORVAN_TRACE",
                              "KORVAN_RETRIES", "KORVAN_ANSWER_TIMEOUT_MS"}) {
            unsetenv(v);
        }
        peer.setHandler([](const korvan::frame::Request &r, PtyPeer &p) { p.execute(r); });
        setenv("KORVAN_PORT1", peer.device().c_str(), 1);
    }
    void TearDown() override {
        for (const char *v : {"KORVAN_BAUD", "KORVAN_BAUD1", "KORVAN_BAUD2"}) {
            unsetenv(v);
        }
    }
    // Only sets variables; those of an earlier call stay until TearDown() removes them.
    void apply(std::initializer_list<Env> env) {
        for (const Env &e : env) {
            setenv(e.name, e.value, 1);
        }
    }
    PtyPeer peer;
};

TEST_F(KorvanBaud, ThePortsOwnSpeedWinsOverTheCommonOne) {
    struct Case {
        std::initializer_list<Env> env;
        speed_t speed;
    } cases[] = {
        {{}, B9600},
        {{{"KORVAN_BAUD", "4800"}}, B4800},
        {{{"KORVAN_BAUD1", "19200"}}, B19200},
        {{{"KORVAN_BAUD", "4800"}, {"KORVAN_BAUD1", "38400"}}, B38400},
        {{{"KORVAN_BAUD", "4800"}, {"KORVAN_BAUD2", "38400"}}, B4800},
        // The common one is not read when the port has its own.
        {{{"KORVAN_BAUD", "12345"}, {"KORVAN_BAUD1", "57600"}}, B57600},
        // An empty value counts as not set.
        {{{"KORVAN_BAUD", "4800"}, {"KORVAN_BAUD1", ""}}, B4800},
        {{{"KORVAN_BAUD", ""}, {"KORVAN_BAUD1", ""}}, B9600},
    };
    for (const Case &c : cases) {
        // Clears the speeds of the row before. Without this the row with KORVAN_BAUD1 alone would
        // still have 4800 in KORVAN_BAUD.
        TearDown();
        apply(c.env);
        // The speed belongs to the terminal and not to one descriptor, so tcgetattr() on this one
        // shows what the library set through its own. It is opened before InitComm() claims the
        // device.
        const int slave = open(peer.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        const int32_t h = InitComm(1);
        ASSERT_GT(h, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << "case " << (&c - cases);
        EXPECT_EQ(cfgetispeed(&t), c.speed) << "case " << (&c - cases);
        EXPECT_EQ(CloseComm(h), KORVAN_OK);
        close(slave);
    }
}

// A settings block sets the speed; the environment's speeds are not read.
TEST_F(KorvanBaud, TheSpeedOfASettingsBlockAndNotTheEnvironments) {
    // Reading either value would show: 12345 is not a supported speed, and 4800 is not among those
    // expected below.
    apply({{"KORVAN_BAUD", "12345"}, {"KORVAN_BAUD1", "4800"}});
    struct Case {
        std::string baud; // the block's line, or none
        speed_t speed;
    } cases[] = {{"KORVAN_BAUD=38400\n", B38400}, {"", B9600}, {"KORVAN_BAUD=\n", B9600}};
    for (const Case &c : cases) {
        const int slave = open(peer.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        const std::string block = "KORVAN_PORT=" + peer.device() + "\n" + c.baud;
        const int32_t h = InitCommWithSettings(block.c_str());
        ASSERT_GT(h, 0) << block;
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << block;
        EXPECT_EQ(CloseComm(h), KORVAN_OK);
        close(slave);
    }
    // The last line needs no newline to count, so the bad speed in it is what fails the open.
    const std::string bad = "KORVAN_PORT=" + peer.device() + "\nKORVAN_BAUD=12345";
    EXPECT_EQ(InitCommWithSettings(bad.c_str()), KORVAN_E_BAD_SETTINGS);
}

TEST_F(KorvanBaud, BadOwnSpeedFailsTheOpenWithTheSettingsCode) {
    // In turn an unsupported number, a leading space, trailing text, two more numbers that are no
    // speed, and one too large for 32 bits.
    const char *bad[] = {"12345", " 9600", "9600x", "1", "-9600", "96000000000"};
    for (const char *v : bad) {
        // The common speed is good, so a fall back to it would open the port and fail the test.
        setenv("KORVAN_BAUD", "9600", 1);
        setenv("KORVAN_BAUD1", v, 1);
        EXPECT_EQ(InitComm(1), KORVAN_E_BAD_SETTINGS) << "KORVAN_BAUD1=" << v;
    }
    // Nothing reached the line.
    EXPECT_TRUE(peer.requests().empty());
    // Another port's bad speed does not concern port 1.
    unsetenv("KORVAN_BAUD1");
    setenv("KORVAN_BAUD2", "777", 1);
    const int32_t h = InitComm(1);
    EXPECT_GT(h, 0);
    CloseComm(h);
}

} // namespace
