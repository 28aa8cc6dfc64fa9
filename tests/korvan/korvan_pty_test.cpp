// libKorvan against a scripted printer on a real pseudo-terminal.
#include "korvan/korvan.h"
#include "support/files.h"
#include "support/pty_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korvan::test;
namespace fs = std::filesystem;

namespace {

struct Reply {
    int16_t rc;
    std::string data;
    std::string status;
};

// Runs one command and returns all that the caller of the library sees. The buffers start as
// zeros, so they read as empty strings when a refused call writes nothing. The answer is taken as
// a C string and would end at a zero byte inside it.
Reply send(int32_t h, uint8_t seq, const std::string &cmd) {
    char data[512];
    char status[512];
    std::memset(data, 0, sizeof data);
    std::memset(status, 0, sizeof status);
    // WriteCommand() takes a writable pointer, so it gets a copy and not the caller's constant
    // string.
    std::string copy = cmd;
    Reply r;
    r.rc = WriteCommand(h, seq, copy.data(), data, status);
    r.data = data;
    r.status = status;
    return r;
}

std::string str(const Status &s) {
    return std::string(s.begin(), s.end());
}

// Given peer.requests() this counts every packet that arrived, resends included; given
// peer.executed() it leaves out those that were only answered again. The tests compare the two to
// tell a resend from a second execution.
size_t countCmd(const std::vector<Request> &reqs, uint8_t cmd) {
    size_t n = 0;
    for (const auto &r : reqs) {
        n += r.cmd == cmd;
    }
    return n;
}

// Runs the open helper in a process of its own; returns its exit code.
int runHelper(int port, int uid = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string p = std::to_string(port);
        const std::string u = std::to_string(uid);
        if (uid >= 0) {
            execl(KORVAN_OPEN_HELPER, KORVAN_OPEN_HELPER, p.c_str(), u.c_str(),
                  static_cast<char *>(nullptr));
        } else {
            execl(KORVAN_OPEN_HELPER, KORVAN_OPEN_HELPER, p.c_str(), static_cast<char *>(nullptr));
        }
        // Reached only when execl() fails. _exit() skips the exit handlers and the buffered output
        // that fork() copied from the test program, which would otherwise run and print twice.
        _exit(98);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // An exit status holds 0 to 255, so the helper hands over library codes with the sign turned:
    // KORVAN_E_PORT_BUSY (-22) arrives as 22. A helper ended by a signal gives -1, which matches
    // none of them.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Each test gets a fresh peer with port 1 leading to it. The handle is closed in TearDown(),
// before the peer goes away as a member of the fixture.
class KorvanPty : public ::testing::Test {
protected:
    void SetUp() override {
        // InitComm() reads these when it opens, so a test sets its own values before open().
        // Whatever it leaves behind is cleared here for the next test, which then runs on the
        // defaults.
        for (const char *v :
             {"KORVAN_BAUD", "KORVAN_TRACE", "KORVAN_ANSWER_TIMEOUT_MS", "KORVAN_OVERALL_LIMIT_MS",
              "KORVAN_RETRIES", "KORVAN_NAK_RETRIES", "KORVAN_WRITE_TIMEOUT_MS"}) {
            unsetenv(v);
        }
        setenv("KORVAN_PORT1", peer.device().c_str(), 1);
    }
    void TearDown() override {
        // Failure codes are negative and 0 means nothing is open. A test that closes the port
        // itself and does not open it again sets handle to 0, so that no stale handle is closed
        // here.
        if (handle > 0) {
            CloseComm(handle);
        }
    }
    int32_t open() {
        handle = InitComm(1);
        return handle;
    }

    PtyPeer peer;
    int32_t handle = 0;
};

} // namespace

TEST_F(KorvanPty, OpenAsksStatusThenSendsExactBytesAndFillsBothBuffers) {
    ASSERT_GT(open(), 0);
    auto reqs = peer.requests();
    // InitComm() has already sent one status request of its own, under 0x7F. Later tests count it
    // too: their first command is reqs[1].
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 'J');
    EXPECT_EQ(reqs[0].seq, 0x7F);

    // Marks where the opening traffic ends, so that only the bytes of the next command are
    // compared.
    const size_t before = peer.raw().size();
    Reply r = send(handle, 0x30, "A");
    ASSERT_EQ(r.rc, KORVAN_OK);
    const Bytes raw = peer.raw();
    const Bytes sent(raw.begin() + static_cast<std::ptrdiff_t>(before), raw.end());
    const Bytes expected = {
        0x01,                   // start
        0x24,                   // LEN 0x20 + 4
        0x30,                   // SEQ as given
        0x41,                   // CMD 'A'
        0x05,                   // end of the checksummed part
        0x30, 0x30, 0x39, 0x3A, // BCC 0x24+0x30+0x41+0x05 = 0x009A
        0x03,                   // end
    };
    EXPECT_EQ(sent, expected);
    // The peer's execute() sends the command text back as answer data. Many tests below rely on
    // this to tell which command an answer belongs to.
    EXPECT_EQ(r.data, "A");
    EXPECT_EQ(r.status, str(kPeerStatus));

    // Data bytes come through unchanged, 8-bit ones included.
    r = send(handle, 0x31,
             "1\xC0\t\n"
             "Test");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "1\xC0\t\nTest");
}

TEST_F(KorvanPty, AnswerArrivingInDribsAndDrabsIsAssembled) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd != 'A') {
            return p.execute(r);
        }
        Bytes pkt;
        korvan::frame::buildResponse(r.seq, r.cmd, Bytes{'x', 'y'}, kPeerStatus, pkt);
        // The packet is 19 bytes long: 17 around the two data bytes. At 15 ms a byte it takes
        // about 285 ms to arrive, so the library has to put it together from many reads.
        for (uint8_t b : pkt) {
            p.send(Bytes{b});
            PtyPeer::sleepMs(15);
        }
    });
    ASSERT_GT(open(), 0);
    Reply r = send(handle, 0x40, "A");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "xy");
    // A second packet here would mean that the library took a slow answer for a missing one and
    // sent the command again.
    EXPECT_EQ(countCmd(peer.requests(), 'A'), 1u);
}

TEST_F(KorvanPty, BusyForTwoSecondsIsWaitedOutWithoutResending) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'E') {
            p.busyFor(2000);
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    Reply r = send(handle, 0x50, "E");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "E");
    // The busy time must not count as a missing answer: a resend would show as a second 'E' on the
    // line.
    EXPECT_EQ(countCmd(peer.requests(), 'E'), 1u);
}

TEST_F(KorvanPty, BusyBeyondTheOverallLimitFails) {
    // The limit ends well before the 2500 ms of busy signals, and the handler sends no answer
    // after them, so the code can only come from the limit.
    setenv("KORVAN_OVERALL_LIMIT_MS", "1200", 1);
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'E') {
            p.busyFor(2500);
            return;
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    EXPECT_EQ(send(handle, 0x50, "E").rc, KORVAN_E_BUSY_LIMIT);
}

TEST_F(KorvanPty, NotAcknowledgedOnceResendsTheSamePacket) {
    int count = 0;
    peer.setHandler([&count](const Request &r, PtyPeer &p) {
        // The counter moves only for command '1', because && stops before it for the status
        // request of the open. So the first '1' is refused and the second executed.
        if (r.cmd == '1' && count++ == 0) {
            p.send(Bytes{korvan::frame::kNak});
            return;
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    Reply r = send(handle, 0x33, "1Sok\t2*3.50");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "1Sok\t2*3.50");
    auto reqs = peer.requests();
    // The status request, the refused packet and its resend. Number and data have to match, since
    // the number is how the printer tells a repeated packet from a new one.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].seq, reqs[2].seq);
    EXPECT_EQ(reqs[1].data, reqs[2].data);
}

TEST_F(KorvanPty, PrinterThatKeepsRefusingEndsInNotAcknowledged) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == '1') {
            return p.send(Bytes{korvan::frame::kNak});
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    // SetUp() has cleared the retry settings, so the number of resends checked below is the
    // library's default.
    EXPECT_EQ(send(handle, 0x33, "1x").rc, KORVAN_E_NOT_ACKNOWLEDGED);
    EXPECT_EQ(countCmd(peer.requests(), '1'), 4u); // the packet and three resends
}

TEST_F(KorvanPty, LostAnswerIsFetchedByResendingUnderTheSameNumber) {
    int count = 0;
    peer.setHandler([&count](const Request &r, PtyPeer &p) {
        if (r.cmd == '8' && count++ == 0) {
            // The first '8' is carried out but its answer never reaches the line. The second comes
            // under the same number, so execute() repeats the stored answer. Under a new number
            // the command would run twice.
            return p.executeLosingAnswer(r);
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    Reply r = send(handle, 0x60, "8");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "8");
    EXPECT_EQ(countCmd(peer.requests(), '8'), 2u);
    // The receipt was closed once: the resend was answered, not executed.
    EXPECT_EQ(countCmd(peer.executed(), '8'), 1u);
}

TEST_F(KorvanPty, BadChecksumIsPassedOverAndTheResendAnswered) {
    int count = 0;
    peer.setHandler([&count](const Request &r, PtyPeer &p) {
        if (r.cmd == '5' && count++ == 0) {
            // The command is carried out here as well, but its answer arrives damaged. The library
            // may take it neither as the result nor as the end of the exchange; it has to ask
            // again under the same number.
            return p.executeBreakingChecksum(r);
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    Reply r = send(handle, 0x61, "5P10.00");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "5P10.00");
    EXPECT_EQ(countCmd(peer.requests(), '5'), 2u);
    EXPECT_EQ(countCmd(peer.executed(), '5'), 1u);
}

TEST_F(KorvanPty, GarbageAndWrongAnswersBeforeTheRightOneArePassedOver) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd != 'A') {
            return p.execute(r);
        }
        // The garbage ends in two start bytes, so the real packets stand behind false starts that
        // have to be given up first.
        p.send(Bytes{0x00, 0x7F, 0xFF, 'x', 0x03, 0x05, 0x04, 0x01, 0x01});
        Request wrongSeq = r;
        // For number 0x45 this answers as 0x46, and the next one has the right number but command
        // 'B'. Both are well-formed packets, so only comparing number and command with the request
        // keeps "WS" and "WC" out of the result.
        wrongSeq.seq = static_cast<uint8_t>(r.seq + 1);
        p.respond(wrongSeq, {'W', 'S'});
        Request wrongCmd = r;
        wrongCmd.cmd = 'B';
        p.respond(wrongCmd, {'W', 'C'});
        p.send(Bytes{0x16, 'j', 'u', 'n', 'k'});
        // The right answer comes last, so it is reached only if none of what came before ended the
        // exchange. The single 'A' on the line shows that nothing before it caused a resend
        // either.
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    Reply r = send(handle, 0x45, "A");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "A");
    EXPECT_EQ(countCmd(peer.requests(), 'A'), 1u);
}

TEST_F(KorvanPty, OnlyWrongAnswersEndInFramingError) {
    // One resend is allowed, which makes two packets in all, as counted at the end.
    setenv("KORVAN_RETRIES", "1", 1);
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd != 'A') {
            return p.execute(r);
        }
        Request wrongSeq = r;
        wrongSeq.seq = static_cast<uint8_t>(r.seq - 1);
        p.respond(wrongSeq, {'W'});
    });
    ASSERT_GT(open(), 0);
    // Answers did arrive, but never one to this command. That sets this code apart from
    // KORVAN_E_TIMEOUT, which a silent printer gives.
    EXPECT_EQ(send(handle, 0x45, "A").rc, KORVAN_E_FRAMING);
    EXPECT_EQ(countCmd(peer.requests(), 'A'), 2u);
}

TEST_F(KorvanPty, LargestFramesBothWaysAndTooLongRefusedBeforeSending) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'P') {
            // LEN is at most 0xFF, and an answer adds 0x20 + 11 to its data, which leaves 255 - 32
            // - 11 = 212 bytes.
            return p.respond(r, Bytes(korvan::frame::kMaxResponseData, 'D'));
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    // The limit counts the command byte too, so 'P' takes one of the characters. A request adds
    // 0x20 + 3 to LEN, which leaves 255 - 32 - 3 = 220. The peer sees the command byte apart from
    // the data, hence one less below.
    const std::string longest = "P" + std::string(KORVAN_MAX_COMMAND - 1, 'q');
    Reply r = send(handle, 0x70, longest);
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, std::string(korvan::frame::kMaxResponseData, 'D'));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].data.size(), KORVAN_MAX_COMMAND - 1u);

    const size_t rawBefore = peer.raw().size();
    EXPECT_EQ(send(handle, 0x71, longest + "q").rc, KORVAN_E_TOO_LONG);
    // Nothing went out: the next command is the next thing on the line.
    r = send(handle, 0x72, "Z");
    ASSERT_EQ(r.rc, KORVAN_OK);
    reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].cmd, 'Z');
    // A command without data makes 10 bytes: start, LEN, SEQ, CMD, the end mark 0x05, four
    // checksum bytes and the end. Neither part of the refused command nor an extra status request
    // went out before it.
    EXPECT_EQ(peer.raw().size(), rawBefore + 10);
}

TEST_F(KorvanPty, BadArgumentsAreRefusedBeforeSending) {
    ASSERT_GT(open(), 0);
    char data[512] = {};
    char status[512] = {};
    char cmd[] = "A";
    char empty[] = "";
    // Numbers run from 0x20 to 0x7F, so the first two calls miss the range by one at either end.
    // Each later call has one bad argument among good ones, so no refusal can hide behind another.
    EXPECT_EQ(WriteCommand(handle, 0x1F, cmd, data, status), KORVAN_E_BAD_ARGUMENT);
    EXPECT_EQ(WriteCommand(handle, 0x80, cmd, data, status), KORVAN_E_BAD_ARGUMENT);
    EXPECT_EQ(WriteCommand(handle, 0x30, empty, data, status), KORVAN_E_BAD_ARGUMENT);
    EXPECT_EQ(WriteCommand(handle, 0x30, nullptr, data, status), KORVAN_E_BAD_ARGUMENT);
    EXPECT_EQ(WriteCommand(handle, 0x30, cmd, nullptr, status), KORVAN_E_BAD_ARGUMENT);
    EXPECT_EQ(WriteCommand(handle, 0x30, cmd, data, nullptr), KORVAN_E_BAD_ARGUMENT);
    EXPECT_EQ(peer.requests().size(), 1u); // only the opening status request
}

TEST_F(KorvanPty, DeadPeerFailsAfterTheResendsWithinTheOverallLimit) {
    // The status request is still answered. The open therefore learns the printer's state, and the
    // silence begins with the command itself.
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'J') {
            p.execute(r);
        }
    });
    ASSERT_GT(open(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send(handle, 0x30, "A").rc, KORVAN_E_TIMEOUT);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(elapsed, std::chrono::milliseconds(300000)); // the default overall limit
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 5u); // status request, then the packet and three resends
    // Entry 1 is the first packet and 2 to 4 are its resends. They keep number 0x30, so a printer
    // that had already carried the command out could repeat its answer and not run it again.
    for (size_t i = 2; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].seq, 0x30);
        EXPECT_EQ(reqs[i].cmd, 'A');
    }
    // The outcome is unknown, so the next command is preceded by a status request.
    peer.setHandler([](const Request &r, PtyPeer &p) { p.execute(r); });
    Reply r = send(handle, 0x31, "B");
    ASSERT_EQ(r.rc, KORVAN_OK);
    reqs = peer.requests();
    // The five from before, then the status request and "B".
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[5].cmd, 'J');
    EXPECT_EQ(reqs[6].cmd, 'B');
}

TEST_F(KorvanPty, SilentPrinterStillOpensButNoCommandGoesOutBlind) {
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "100", 1);
    peer.setHandler([](const Request &, PtyPeer &) {});
    // An unanswered status request does not fail the open. The price is paid by the next call,
    // which cannot send its command.
    ASSERT_GT(open(), 0);
    EXPECT_EQ(send(handle, 0x30, "A").rc, KORVAN_E_TIMEOUT);
    for (const auto &r : peer.requests()) {
        EXPECT_EQ(r.cmd, 'J'); // the command is not sent while the printer's last number is unknown
    }
}

TEST_F(KorvanPty, NewCommandUnderTheLastNumberIsNotSwallowed) {
    ASSERT_GT(open(), 0);
    ASSERT_EQ(send(handle, 0x41, "A").rc, KORVAN_OK);
    // A new object seeded from the clock hands over the same number.
    Reply r = send(handle, 0x41, "B");
    // The printer answers a packet under its last number from memory, so "B" sent straight away
    // would bring back the answer to "A". A status request under another number goes out first;
    // after it 0x41 is no longer the last number and counts as new.
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "B"); // not the repeated answer to "A"
    auto reqs = peer.requests();
    // In order: the opening status request, "A", the status request put in between, and "B" under
    // the number the caller gave.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[2].cmd, 'J');
    EXPECT_NE(reqs[2].seq, 0x41);
    EXPECT_EQ(reqs[3].seq, 0x41);
    EXPECT_EQ(reqs[3].cmd, 'B');

    // Under the number the status requests use, another one is taken.
    ASSERT_EQ(send(handle, 0x7F, "C").rc, KORVAN_OK);
    // Status requests normally go out under 0x7F, which here is also the number of "C". One sent
    // under 0x7F would only repeat the answer to "C" and leave the last number as it was.
    r = send(handle, 0x7F, "D");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "D");
    EXPECT_EQ(countCmd(peer.executed(), 'D'), 1u);

    // A later open meets a printer whose last number is 0x7F: its status
    // request is answered with the repeated answer to "D", and a command
    // under 0x7F still gets through.
    ASSERT_EQ(CloseComm(handle), KORVAN_OK);
    ASSERT_GT(open(), 0);
    r = send(handle, 0x7F, "E");
    ASSERT_EQ(r.rc, KORVAN_OK);
    EXPECT_EQ(r.data, "E");
    const auto executed = peer.executed();
    EXPECT_EQ(countCmd(executed, 'E'), 1u);
    // Still one: the status request of the second open got the repeated answer and did not run "D"
    // again.
    EXPECT_EQ(countCmd(executed, 'D'), 1u);
}

TEST_F(KorvanPty, SecondOpenOfTheSameDeviceIsBusy) {
    ASSERT_GT(open(), 0);
    EXPECT_EQ(InitComm(1), KORVAN_E_PORT_BUSY);
    // The same device under another port number.
    setenv("KORVAN_PORT2", peer.device().c_str(), 1);
    // A claim kept by port number would let this through; the device itself has to be the thing
    // claimed.
    EXPECT_EQ(InitComm(2), KORVAN_E_PORT_BUSY);
    // Another process.
    EXPECT_EQ(runHelper(1), -KORVAN_E_PORT_BUSY);
    // Another process of a user who may use the device.
    ASSERT_EQ(chmod(peer.device().c_str(), 0666), 0);
    const int other = runHelper(1, 65534);
    // Exit code 100 means that the helper could not run as that user, which says nothing about the
    // port, so the check is left out.
    if (other != 100) {
        EXPECT_EQ(other, -KORVAN_E_PORT_BUSY);
    }
    // The first handle still works.
    EXPECT_EQ(send(handle, 0x30, "A").rc, KORVAN_OK);
    ASSERT_EQ(CloseComm(handle), KORVAN_OK);
    handle = 0;
    // Closing gives up the claim: another process can now open the device.
    EXPECT_EQ(runHelper(1), 0);
}

TEST_F(KorvanPty, OpenFailuresHaveDistinctCodes) {
    const test_support::TempDir dir("korvan");
    std::ofstream(dir / "plain") << "not a device";
    fs::create_directory(dir / "folder");
    // Each link names the other, so resolving either never ends. A link may be made before its
    // target exists.
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    const std::string longName = "/dev/" + std::string(5000, 'x');
    std::string longPath = "/dev";
    // Each step adds 11 characters and leads back to /dev, so the loop stops at 4 + 455 * 11 =
    // 5009. Here no single name is long, only the whole path, while longName above is one name
    // that is too long by itself.
    while (longPath.size() < 5000) {
        longPath += "/./ttyS0/..";
    }
    struct Case {
        const char *name;
        uint8_t port;
        std::vector<std::pair<const char *, std::string>> env;
        int32_t expected;
    };
    // Rows for port 1 keep the working device from SetUp(), so only the bad setting can fail them.
    // Port 250 has no setting and falls back to its default device name.
    const std::vector<Case> cases = {
        {"port 0", 0, {}, KORVAN_E_NO_DEVICE},
        {"missing device", 3, {{"KORVAN_PORT3", (dir / "ttyNone").string()}}, KORVAN_E_NO_DEVICE},
        {"default name of a port with no device", 250, {}, KORVAN_E_NO_DEVICE},
        {"not a serial device",
         3,
         {{"KORVAN_PORT3", (dir / "plain").string()}},
         KORVAN_E_BAD_SETTINGS},
        {"not a terminal", 3, {{"KORVAN_PORT3", "/dev/null"}}, KORVAN_E_BAD_SETTINGS},
        {"a folder", 3, {{"KORVAN_PORT3", (dir / "folder").string()}}, KORVAN_E_BAD_SETTINGS},
        {"symbolic links in a loop",
         3,
         {{"KORVAN_PORT3", (dir / "loop-a").string()}},
         KORVAN_E_NO_DEVICE},
        {"a name of 5000 characters", 3, {{"KORVAN_PORT3", longName}}, KORVAN_E_BAD_SETTINGS},
        {"a path of 5000 characters in short steps",
         3,
         {{"KORVAN_PORT3", longPath}},
         KORVAN_E_BAD_SETTINGS},
        {"unsupported speed", 1, {{"KORVAN_BAUD", "12345"}}, KORVAN_E_BAD_SETTINGS},
        {"speed not a number", 1, {{"KORVAN_BAUD", "fast"}}, KORVAN_E_BAD_SETTINGS},
        {"time-out not a number",
         1,
         {{"KORVAN_ANSWER_TIMEOUT_MS", "500ms"}},
         KORVAN_E_BAD_SETTINGS},
        {"retries out of range", 1, {{"KORVAN_RETRIES", "-1"}}, KORVAN_E_BAD_SETTINGS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[k, v] : c.env) {
            setenv(k, v.c_str(), 1);
        }
        const int32_t h = InitComm(c.port);
        EXPECT_EQ(h, c.expected);
        // A row that opens against expectation is closed again, or the rows after it on the same
        // device would fail as busy and hide the real cause.
        if (h > 0) {
            CloseComm(h);
        }
        // Takes the row's settings back, since one bad speed left behind would fail every later
        // open.
        for (const auto &[k, v] : c.env) {
            unsetenv(k);
        }
    }
    // A supported speed other than the default opens.
    setenv("KORVAN_BAUD", "19200", 1);
    EXPECT_GT(open(), 0);
}

TEST_F(KorvanPty, DeviceWithoutPermission) {
    // Only the owner may open the device now, so a process under another user id has to be turned
    // away.
    ASSERT_EQ(chmod(peer.device().c_str(), 0600), 0);
    const int code = runHelper(1, 65534);
    if (code == 100) {
        GTEST_SKIP() << "cannot run a process as an unprivileged user here";
    }
    // Only root can start the helper under another user id, so without root the result would not
    // be about permissions.
    if (getuid() != 0) {
        GTEST_SKIP() << "not root: cannot hand the device to another user";
    }
    EXPECT_EQ(code, -KORVAN_E_NO_PERMISSION);
}

TEST_F(KorvanPty, TraceShowsTheLineButMasksThePassword) {
    const test_support::TempDir dir("korvan-trace");
    const fs::path file = dir / "trace.txt";
    setenv("KORVAN_TRACE", file.c_str(), 1);
    ASSERT_GT(open(), 0);
    // The password is the second field of the commands '0' and 'U'. The checksum is a plain sum of
    // the bytes, so showing it would give away the sum of the hidden digits; that is why it is
    // masked as well.
    ASSERT_EQ(send(handle, 0x30, "01,5823,1").rc, KORVAN_OK);
    ASSERT_EQ(send(handle, 0x31, "U1,5823,1").rc, KORVAN_OK);
    ASSERT_EQ(send(handle, 0x32, "A5823").rc, KORVAN_OK);
    ASSERT_EQ(CloseComm(handle), KORVAN_OK);
    handle = 0;
    const std::string trace = test_support::readFile(file);
    // The opening status request, in hex and as text.
    EXPECT_NE(trace.find("> 01 24 7F 4A 05"), std::string::npos) << trace;
    // Opening commands: the password field and the checksum masked.
    EXPECT_NE(
        trace.find("> 01 2C 30 30 31 2C ** ** ** ** 2C 31 05 ** ** ** ** 03 |.,001,****,1.****.|"),
        std::string::npos)
        << trace;
    EXPECT_NE(trace.find("> 01 2C 31 55 31 2C ** ** ** ** 2C 31 05 ** ** ** ** 03"),
              std::string::npos)
        << trace;
    // Other commands are traced as they are.
    EXPECT_NE(trace.find("|.(2A5823."), std::string::npos) << trace;
    // The password appears nowhere else: only the "A" command and its answer
    // carry these digits.
    const std::string traced = test_support::withoutTimeStamps(trace);
    size_t plain = 0;
    for (size_t at = traced.find("5823"); at != std::string::npos;
         at = traced.find("5823", at + 1)) {
        ++plain;
    }
    // One for the "A" command and one for its echoed answer. The peer echoes the two opening
    // commands as well, so a password left readable in their answers would raise the count.
    EXPECT_EQ(plain, 2u) << trace;
    // These are the bytes of "1,5823", the password behind its comma, in the hex column. In
    // "A5823" the digits follow 41, so that command does not match.
    EXPECT_EQ(trace.find("31 2C 35 38 32 33"), std::string::npos) << trace;
}

TEST_F(KorvanPty, TraceEndsEachCallWithItsCodeAndMeaning) {
    const test_support::TempDir dir("korvan-trace-codes");
    const fs::path file = dir / "trace.txt";
    setenv("KORVAN_TRACE", file.c_str(), 1);
    // With no resends and a wait of 50 ms, the unanswered 'X' ends quickly in a time-out.
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "50", 1);
    setenv("KORVAN_RETRIES", "0", 1);
    setenv("KORVAN_PORT3", (dir / "korvan-no-such-tty").c_str(), 1);
    peer.neverAnswer('X');
    ASSERT_GT(open(), 0);
    // Failed opens have no handle, yet they have to leave their line in the same trace file.
    EXPECT_EQ(InitComm(1), KORVAN_E_PORT_BUSY);
    EXPECT_EQ(InitComm(3), KORVAN_E_NO_DEVICE);
    EXPECT_EQ(send(handle, 0x30, "A").rc, KORVAN_OK);
    EXPECT_EQ(send(handle, 0x31, "X").rc, KORVAN_E_TIMEOUT);
    ASSERT_EQ(CloseComm(handle), KORVAN_OK);
    handle = 0;
    // SetUp() does not clear this variable, so the test does it itself.
    unsetenv("KORVAN_PORT3");
    const std::string trace = test_support::readFile(file);
    // Each line is looked for on its own, so their order in the file is not checked. The handle's
    // number differs from run to run and is left out.
    for (const char *line : {
             "# InitComm: handle ",
             "# InitComm: KORVAN_E_PORT_BUSY (-22) port busy: ",
             "# InitComm: KORVAN_E_NO_DEVICE (-20) no device: ",
             "# WriteCommand: KORVAN_OK (0) completed",
             "# WriteCommand: KORVAN_E_TIMEOUT (-1) time-out: no answer from the printer",
         }) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    }
    // The device's name is a setting: it never appears.
    EXPECT_EQ(trace.find("korvan-no-such-tty"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(peer.device()), std::string::npos) << trace;
}

TEST_F(KorvanPty, NoTraceUnlessAsked) {
    const test_support::TempDir dir("korvan-notrace");
    const fs::path cwd = fs::current_path();
    // Makes an empty folder the current one, so that a trace written under a relative name would
    // show up in it.
    fs::current_path(dir.path());
    ASSERT_GT(open(), 0);
    ASSERT_EQ(send(handle, 0x30, "01,5823,1").rc, KORVAN_OK);
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(KorvanPty, StaleAndUnknownHandlesReachNothingAndReopenWorks) {
    ASSERT_GT(open(), 0);
    const int32_t old = handle;
    ASSERT_EQ(CloseComm(old), KORVAN_OK);
    handle = 0;
    EXPECT_EQ(CloseComm(old), KORVAN_E_BAD_HANDLE); // closing twice is harmless
    const size_t rawBefore = peer.raw().size();
    EXPECT_EQ(send(old, 0x30, "A").rc, KORVAN_E_BAD_HANDLE);
    EXPECT_EQ(send(0, 0x30, "A").rc, KORVAN_E_BAD_HANDLE);
    EXPECT_EQ(send(-3, 0x30, "A").rc, KORVAN_E_BAD_HANDLE);
    EXPECT_EQ(send(old + 1000, 0x30, "A").rc, KORVAN_E_BAD_HANDLE);
    EXPECT_EQ(CloseComm(old + 1000), KORVAN_E_BAD_HANDLE);
    // Gives bytes sent by mistake time to reach the peer before the sizes are compared.
    PtyPeer::sleepMs(50);
    EXPECT_EQ(peer.raw().size(), rawBefore);

    ASSERT_GT(open(), 0);
    EXPECT_NE(handle, old); // never handed out again
    EXPECT_EQ(send(handle, 0x30, "A").rc, KORVAN_OK);
    // The device is open again under a new handle, and the old one must not lead to it.
    EXPECT_EQ(send(old, 0x31, "A").rc, KORVAN_E_BAD_HANDLE);
}

TEST_F(KorvanPty, HangUpDuringAnExchangeIsALineError) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'A') {
            return p.hangUp();
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    // A broken line has its own code, so the caller can tell it from a printer that is there but
    // silent.
    EXPECT_EQ(send(handle, 0x30, "A").rc, KORVAN_E_LINE);
}

TEST_F(KorvanPty, WritesOnlyTheAnswerAndOneZeroIntoExactlySizedBuffers) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'P') {
            return p.respond(r, Bytes(korvan::frame::kMaxResponseData, 'D'));
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    // Heap buffers of exactly 512 bytes, so that the sanitizer build sees any
    // write past them; filled with a marker to see what was written.
    auto data = std::make_unique<char[]>(512);
    auto status = std::make_unique<char[]>(512);
    std::memset(data.get(), 0x55, 512);
    std::memset(status.get(), 0x55, 512);
    char cmd[] = "P";
    // The longest possible answer is 212 bytes, so its closing zero belongs at index 212 and the
    // marker must survive from 213 to 511. The six status bytes have their zero at index 6.
    ASSERT_EQ(WriteCommand(handle, 0x30, cmd, data.get(), status.get()), KORVAN_OK);
    const size_t n = korvan::frame::kMaxResponseData;
    EXPECT_EQ(std::string(data.get(), n), std::string(n, 'D'));
    EXPECT_EQ(data[n], '\0');
    for (size_t i = n + 1; i < 512; ++i) {
        ASSERT_EQ(data[i], 0x55) << i;
    }
    EXPECT_EQ(std::string(status.get(), 6), std::string(kPeerStatus.begin(), kPeerStatus.end()));
    EXPECT_EQ(status[6], '\0');
    for (size_t i = 7; i < 512; ++i) {
        ASSERT_EQ(status[i], 0x55) << i;
    }
    EXPECT_STREQ(cmd, "P"); // the command is left as it was
}

TEST_F(KorvanPty, CloseDuringAnExchangeWaitsForItThenTheHandleIsGone) {
    peer.setHandler([](const Request &r, PtyPeer &p) {
        if (r.cmd == 'E') {
            p.busyFor(700);
        }
        p.execute(r);
    });
    ASSERT_GT(open(), 0);
    Reply during{};
    std::thread t([&] { during = send(handle, 0x30, "E"); });
    // Close once the command is on the printer's side and the exchange under way.
    for (int i = 0; i < 500 && countCmd(peer.requests(), 'E') == 0; ++i) {
        PtyPeer::sleepMs(10);
    }
    EXPECT_EQ(countCmd(peer.requests(), 'E'), 1u);
    EXPECT_EQ(CloseComm(handle), KORVAN_OK);
    // The other thread writes during, so it may be read only after the join. For the same reason
    // handle is set to 0 only at the very end, as that thread reads it.
    t.join();
    EXPECT_EQ(during.rc, KORVAN_OK);
    EXPECT_EQ(during.data, "E");
    EXPECT_EQ(send(handle, 0x31, "A").rc, KORVAN_E_BAD_HANDLE);
    handle = 0;
}

TEST_F(KorvanPty, TwoDevicesWorkSideBySide) {
    PtyPeer second;
    setenv("KORVAN_PORT2", second.device().c_str(), 1);
    const PtyPeer::Handler busyThenExecute = [](const Request &r, PtyPeer &p) {
        if (r.cmd == 'E') {
            p.busyFor(500);
        }
        p.execute(r);
    };
    peer.setHandler(busyThenExecute);
    second.setHandler(busyThenExecute);
    ASSERT_GT(open(), 0);
    const int32_t h2 = InitComm(2);
    ASSERT_GT(h2, 0);
    EXPECT_NE(h2, handle);
    Reply r1{}, r2{};
    // Both commands use number 0x30 at the same time, which is no clash because each printer keeps
    // its own last number. The digits differ so that an answer handed to the wrong caller would
    // show.
    std::thread t1([&] { r1 = send(handle, 0x30, "E1"); });
    std::thread t2([&] { r2 = send(h2, 0x30, "E2"); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1.rc, KORVAN_OK);
    EXPECT_EQ(r1.data, "E1");
    EXPECT_EQ(r2.rc, KORVAN_OK);
    EXPECT_EQ(r2.data, "E2");
    EXPECT_EQ(countCmd(peer.requests(), 'E'), 1u);
    EXPECT_EQ(countCmd(second.requests(), 'E'), 1u);
    EXPECT_EQ(CloseComm(h2), KORVAN_OK);
}

// InitCommWithSettings: the block's settings and only those; the environment
// (here a bad time-out that fails InitComm, and a trace file) is not read.
TEST_F(KorvanPty, ExplicitSettingsOpenWithoutReadingTheEnvironment) {
    const test_support::TempDir dir("korvan-block");
    const fs::path envTrace = dir / "env-trace.txt";
    const fs::path blockTrace = dir / "block-trace.txt";
    // "soon" is not a number, so an open that reads the environment has to fail, as the InitComm()
    // below shows.
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "soon", 1);
    setenv("KORVAN_TRACE", envTrace.c_str(), 1);
    EXPECT_EQ(InitComm(1), KORVAN_E_BAD_SETTINGS);

    peer.neverAnswer('X');
    // The lines end in CR LF. A CR left on a value would spoil the device name and the numbers, so
    // the open also proves that it is taken off.
    const std::string block = "KORVAN_PORT=" + peer.device() +
                              "\r\nKORVAN_ANSWER_TIMEOUT_MS=50\r\nKORVAN_RETRIES=0\r\n"
                              "KORVAN_TRACE=" +
                              blockTrace.string() + "\r\n";
    handle = InitCommWithSettings(block.c_str());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(send(handle, 0x30, "A").data, "A");
    // The block's answer wait and resends: one packet, then the time-out.
    EXPECT_EQ(send(handle, 0x31, "X").rc, KORVAN_E_TIMEOUT);
    EXPECT_EQ(countCmd(peer.requests(), 'X'), 1u);
    // Exclusive use as for InitComm.
    EXPECT_EQ(InitCommWithSettings(block.c_str()), KORVAN_E_PORT_BUSY);
    ASSERT_EQ(CloseComm(handle), KORVAN_OK);
    handle = 0;
    EXPECT_FALSE(fs::exists(envTrace));
    const std::string trace = test_support::readFile(blockTrace);
    EXPECT_NE(trace.find("# InitCommWithSettings: handle "), std::string::npos) << trace;
    EXPECT_NE(trace.find("# InitCommWithSettings: KORVAN_E_PORT_BUSY (-22)"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find(peer.device()), std::string::npos) << trace; // no setting's value

    // The open codes are InitComm's.
    const std::string missing = "KORVAN_PORT=" + (dir / "no-such-tty").string();
    EXPECT_EQ(InitCommWithSettings(missing.c_str()), KORVAN_E_NO_DEVICE);
    // The added x gives a path of its own, created on the next line as a plain file, which exists
    // but is no serial device.
    const std::string plain = "KORVAN_PORT=" + envTrace.string() + "x";
    std::ofstream(envTrace.string() + "x") << "a plain file";
    EXPECT_EQ(InitCommWithSettings(plain.c_str()), KORVAN_E_BAD_SETTINGS);

    // A bad block opens nothing and sends nothing, its trace included.
    const size_t before = peer.requests().size();
    // The device and the trace file are good, so each block made from this start is refused for
    // what is added to it, and a trace begun too early would leave never.txt behind.
    const std::string withTrace =
        "KORVAN_PORT=" + peer.device() + "\nKORVAN_TRACE=" + (dir / "never.txt").string() + "\n";
    // As a number 4096 zeros are just 0, which leaves the length as the fault.
    const std::string tooLong = withTrace + "KORVAN_RETRIES=" + std::string(4096, '0');
    // In turn a speed that is no number, a name with a port number, which a block does not take, a
    // line without an equals sign, a setting given twice, a block that names no device, and one
    // that is too long.
    for (const std::string &bad : {withTrace + "KORVAN_BAUD=fast", withTrace + "KORVAN_PORT1=x",
                                   withTrace + "KORVAN_RETRIES", withTrace + "KORVAN_TRACE=y",
                                   std::string("KORVAN_BAUD=9600"), tooLong}) {
        EXPECT_EQ(InitCommWithSettings(bad.c_str()), KORVAN_E_BAD_SETTINGS) << bad;
    }
    EXPECT_EQ(InitCommWithSettings(nullptr), KORVAN_E_BAD_SETTINGS);
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_FALSE(fs::exists(dir / "never.txt"));
    unsetenv("KORVAN_ANSWER_TIMEOUT_MS");
    unsetenv("KORVAN_TRACE");
}
