// The driver with the real serial library (found by name through the loader)
// against the scripted printer on a pseudo-terminal.
#include "kasix/Kasix.h"
#include "korvan/korvan.h"
#include "platform/clock.h"
#include "support/files.h"
#include "support/pty_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvan::test;
using kasix::Text;

namespace {

// Pins the clock's second at 45, which makes the driver's sequence numbers predictable: the first
// command goes out under 32 + 45 = 77, the next ones under 78 and 79.
class FixedClock : public platform::Clock {
public:
    int localSeconds() const override { return 45; }
};

// Widens byte by byte without a code page conversion, so it suits ASCII literals only; other text
// has to be spelled out in code units, like the status text in the first test.
Text u(const std::string &s) {
    return Text(s.begin(), s.end());
}

// Joins what the peer has split: for a sale opening, cmd holds the first '0' and data the rest,
// starting with '1'.
std::string commandText(const Request &r) {
    std::string s(1, static_cast<char>(r.cmd));
    s.append(r.data.begin(), r.data.end());
    return s;
}

// GoogleTest builds a new fixture for each test, so each has its own peer, while the environment
// is shared by the whole process.
class DriverPty : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KORVAN_PORT4", peer.device().c_str(), 1);
        // Settings made by one test, such as a 50 ms time-out, zero retries or a log file, would
        // otherwise reach the next test in the same process.
        for (const char *v : {"KASIX_OPERATOR_PASSWORD", "KASIX_LOG", "KORVAN_TRACE",
                              "KORVAN_ANSWER_TIMEOUT_MS", "KORVAN_RETRIES"}) {
            unsetenv(v);
        }
    }
    FixedClock clock;
    PtyPeer peer;
    // Out parameters shared by the calls of a test; check them before the next call, since even a
    // failed one overwrites them.
    Text rez, st;
};

} // namespace

TEST_F(DriverPty, SaleOpeningGoesOutAndTheAnswerComesBack) {
    kasix::Kasix k{&clock, nullptr};
    ASSERT_GT(k.InicirajPort(4), 0);
    ASSERT_TRUE(k.PocniSmetka(rez, st));
    EXPECT_EQ(rez, u("00042"));
    // The status bytes 80 81 82 83 84 88 in code page 1251.
    EXPECT_EQ(st, (Text{0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x20AC}));
    auto reqs = peer.requests();
    // On a fresh port the library does not know which number the printer saw last, and a repeated
    // number would bring back the old answer. Hence the status request first.
    ASSERT_EQ(reqs.size(), 2u); // the library's status request, then the command
    EXPECT_EQ(reqs[1].seq, 32 + 45);
    EXPECT_EQ(commandText(reqs[1]), "01,5823,1");
    EXPECT_EQ(k.ZatvoriPort(), KORVAN_OK);
}

TEST_F(DriverPty, BusyLostAnswerAndDeadPrinterThroughTheDriver) {
    int count = 0;
    peer.setHandler([&count](const Request &r, PtyPeer &p) {
        // There is no return in this branch: after the busy spell is set, the command falls
        // through to execute and still gets its answer.
        if (r.cmd == 'E') {
            p.busyFor(2000);
        }
        // The && leaves count alone for other commands, so exactly the first '8' loses its answer
        // and its resend goes on to execute.
        if (r.cmd == '8' && count++ == 0) {
            return p.executeLosingAnswer(r);
        }
        if (r.cmd == 'X') {
            return; // a command the printer never answers
        }
        p.execute(r);
    });
    kasix::Kasix k{&clock, nullptr};
    ASSERT_GT(k.InicirajPort(4), 0);
    ASSERT_TRUE(k.PratiKomandaSoRezultatFlex(u("E0"), rez, st));
    EXPECT_EQ(rez, u("E0"));
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(rez, st));
    EXPECT_EQ(rez, u("8"));
    size_t closes = 0;
    // The resend keeps its sequence number, so the peer repeats the stored answer and does not
    // list the command a second time.
    for (const auto &r : peer.executed()) {
        closes += r.cmd == '8';
    }
    EXPECT_EQ(closes, 1u); // resent after the lost answer, executed once
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u("X"), rez, st));
    // A failure replaces the previous answer ("8") with a fixed error text, so the return value is
    // what tells an answer from an error.
    EXPECT_EQ(rez, u("Neuspeshno prakjanje/primanje na podatoci"));
    EXPECT_EQ(st, u("GRESKA"));
}

// The printer's last number is still 77 when the second object sends its own 77. Without a request
// under another number in between, B would be answered with A's data.
TEST_F(DriverPty, NewObjectUnderTheSameFirstNumberIsNotAnsweredWithTheOldAnswer) {
    {
        kasix::Kasix first{&clock, nullptr};
        ASSERT_GT(first.InicirajPort(4), 0);
        ASSERT_TRUE(first.PratiKomandaSoRezultatFlex(u("A"), rez, st));
        EXPECT_EQ(rez, u("A"));
        // A second object on the same device while the first holds it: busy.
        kasix::Kasix other{&clock, nullptr};
        EXPECT_EQ(other.InicirajPort(4), KORVAN_E_PORT_BUSY);
        EXPECT_EQ(first.ZatvoriPort(), KORVAN_OK);
        // The closed handle reaches nothing.
        EXPECT_FALSE(first.PratiKomandaSoRezultatFlex(u("Q"), rez, st));
        EXPECT_EQ(first.ZatvoriPort(), KORVAN_E_BAD_HANDLE);
    }
    // Same clock, same first number (77) as the first object's command.
    kasix::Kasix second{&clock, nullptr};
    ASSERT_GT(second.InicirajPort(4), 0);
    ASSERT_TRUE(second.PratiKomandaSoRezultatFlex(u("B"), rez, st));
    EXPECT_EQ(rez, u("B"));
    std::string executed;
    for (const auto &r : peer.executed()) {
        executed += static_cast<char>(r.cmd);
    }
    // J and A come from the first object, J and B from the second. The object refused as busy adds
    // no J.
    EXPECT_EQ(executed, "JAJB");
    // Checks all requests received, not just the executed ones, because Q must not even reach the
    // device.
    for (const auto &r : peer.requests()) {
        EXPECT_NE(r.cmd, 'Q');
    }
}

TEST_F(DriverPty, MissingDeviceGivesTheLibrarysCode) {
    // SetUp does not clear this variable, so it stays set for later tests in the process; a test
    // that opens port 5 has to set its own value.
    setenv("KORVAN_PORT5", "/nonexistent/ttyKorvan", 1);
    kasix::Kasix k{&clock, nullptr};
    EXPECT_EQ(k.InicirajPort(5), KORVAN_E_NO_DEVICE);
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u("A"), rez, st));
}

namespace {

// Runs the driver's open helper as another user; its exit code and output.
std::pair<int, std::string> openAs(int port, int uid) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {-1, ""};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        const std::string p = std::to_string(port), u = std::to_string(uid);
        execl(KORVAN_OPEN_HELPER, KORVAN_OPEN_HELPER, "--driver", p.c_str(), u.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves the child without running the exit handlers
        // or flushing the stdio buffers copied from the test process.
        _exit(98);
    }
    // While the parent holds the write end open, read never reports end of file and the loop below
    // would not finish.
    close(fds[1]);
    std::string out;
    char buf[256];
    // Drains the pipe before waitpid; a child blocked on a full pipe could not exit, and both
    // sides would wait for ever.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal has no exit status and gives -1, as a failed pipe does.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

} // namespace

TEST_F(DriverPty, TheLastCodeSaysWhyTheLibraryFailed) {
    struct Expected {
        const char *function;
        int32_t code;
        const char *name;
        const char *meaningStart;
    };
    auto check = [](const kasix::Kasix &k, const Expected &e) {
        const kasix::SerialCode c = k.lastSerialCode();
        EXPECT_EQ(c.function, e.function) << e.name;
        EXPECT_EQ(c.code, e.code) << e.name;
        EXPECT_EQ(c.name, e.name);
        // rfind with position 0 matches only at the start, so the wording after the prefix is free
        // to vary.
        EXPECT_EQ(c.meaning.rfind(e.meaningStart, 0), 0u) << c.meaning;
    };
    // No device under the port's name.
    setenv("KORVAN_PORT5", "/nonexistent/ttyKorvan", 1);
    kasix::Kasix none{&clock, nullptr};
    EXPECT_EQ(none.InicirajPort(5), KORVAN_E_NO_DEVICE);
    check(none, {"InitComm", KORVAN_E_NO_DEVICE, "KORVAN_E_NO_DEVICE", "no device: "});
    // A printer that never answers a command: the time-out.
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "50", 1);
    // With no resends and a 50 ms wait, the unanswered X fails after a single transmission.
    setenv("KORVAN_RETRIES", "0", 1);
    peer.neverAnswer('X');
    kasix::Kasix first{&clock, nullptr};
    ASSERT_GT(first.InicirajPort(4), 0);
    // A successful InitComm stores the positive handle as its code, and it still reads as
    // KORVAN_OK.
    check(first, {"InitComm", first.portHandle(), "KORVAN_OK", "completed"});
    EXPECT_FALSE(first.PratiKomandaSoRezultatFlex(u("X"), rez, st));
    check(first, {"WriteCommand", KORVAN_E_TIMEOUT, "KORVAN_E_TIMEOUT", "time-out: "});
    // A time-out leaves the port usable, and the next success replaces the stored error.
    ASSERT_TRUE(first.PratiKomandaSoRezultatFlex(u("A"), rez, st));
    check(first, {"WriteCommand", KORVAN_OK, "KORVAN_OK", "completed"});
    // The device is held by the first object: busy.
    kasix::Kasix second{&clock, nullptr};
    EXPECT_EQ(second.InicirajPort(4), KORVAN_E_PORT_BUSY);
    check(second, {"InitComm", KORVAN_E_PORT_BUSY, "KORVAN_E_PORT_BUSY", "port busy: "});
    EXPECT_EQ(first.ZatvoriPort(), KORVAN_OK);
    check(first, {"CloseComm", KORVAN_OK, "KORVAN_OK", "completed"});
    // A device the user may not open (as an unprivileged user, in a process
    // of its own).
    ASSERT_EQ(chmod(peer.device().c_str(), 0600), 0);
    const auto [exit, out] = openAs(4, 65534);
    // Changing user needs root. Without it the whole test is reported as skipped, although the
    // checks above have already run.
    if (exit == 100 || getuid() != 0) {
        GTEST_SKIP() << "cannot run a process as an unprivileged user here";
    }
    // An exit status holds 0 to 255, so the code travels negated: -21 arrives as 21.
    EXPECT_EQ(exit, -KORVAN_E_NO_PERMISSION) << out;
    EXPECT_EQ(out.rfind("-21 KORVAN_E_NO_PERMISSION no permission: ", 0), 0u) << out;
}

TEST_F(DriverPty, ASaleInTheLogWithTheLibrarysOwnCodes) {
    const test_support::TempDir dir("kasix-driver-log");
    const std::filesystem::path file = dir / "log.txt";
    setenv("KASIX_LOG", file.c_str(), 1);
    setenv("KASIX_OPERATOR_PASSWORD", "9137", 1);
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "50", 1);
    setenv("KORVAN_RETRIES", "0", 1);
    peer.neverAnswer('8');
    {
        // The inner scope destroys k before the log is read, so its closing entries are in the
        // file by then.
        kasix::Kasix k{&clock, nullptr};
        ASSERT_GT(k.InicirajPort(4), 0);
        ASSERT_TRUE(k.PocniSmetka(rez, st));
        ASSERT_TRUE(k.PecatiRed(u("Leb"), 1, 30, 18, rez, st));
        EXPECT_FALSE(k.ZatvaranjeNaSmetka(rez, st)); // never answered
        EXPECT_EQ(k.ZatvoriPort(), KORVAN_OK);
    }
    const std::string log = test_support::readFile(file.string());
    // The labels are byte.bit, counted from 0: 88 at index 5 has bit 3 set, giving 5.3. Bit 7, set
    // in all six bytes, is not listed, nor are the two low bits of 83 at index 3.
    const std::string status = " status=80 81 82 83 84 88 raised=\"1.0 Prepolnuvanje na polinja; "
                               "2.1 Hartijata e pri kraj; 4.2 Ako nema modul na fisk.memorija; "
                               "5.3 Printerot e fiskaliziran\" ";
    // Each piece is searched for on its own, so their order is not checked. D0 90 is the UTF-8
    // form of the Cyrillic letter A. The numbers 77 to 79 show one step per command, the
    // unanswered one included.
    for (const std::string &piece : {
             std::string(" InitComm port=4 -> 1 KORVAN_OK \"completed\" "),
             " exchange seq=77 command=\"01,****,1\" -> WriteCommand 0 KORVAN_OK \"completed\" "
             "data=\"00042\"" +
                 status,
             std::string(" call PocniSmetka -> true "),
             " exchange seq=78 command=\"1Leb\\t\xD0\x90+30.00\" -> WriteCommand 0 KORVAN_OK "
             "\"completed\" data=\"1Leb\\t\xD0\x90+30.00\"" +
                 status,
             std::string(" exchange seq=79 command=\"8\" -> WriteCommand -1 KORVAN_E_TIMEOUT "
                         "\"time-out: no answer from the printer, after every resend\" "),
             std::string(" call ZatvaranjeNaSmetka -> false "),
             std::string(" CloseComm handle=1 -> 0 KORVAN_OK \"completed\" "),
         }) {
        EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
    }
    // The time stamps are removed first because their digits could match the password by chance.
    EXPECT_EQ(test_support::withoutTimeStamps(log).find("9137"), std::string::npos) << log;
    // The log names the port by its number, and the device path must not appear.
    EXPECT_EQ(log.find(peer.device()), std::string::npos) << log;
}
