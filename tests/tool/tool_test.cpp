// kasix-tool as support staff run it: a program started with its own
// environment, against the fiscal-emulator program on a pty, pseudo-terminals
// where nothing answers, and a sysfs tree of the test's own.
#include "kl_version.h"
#include "support/emulator_process.h"
#include "support/files.h"
#include "support/process.h"

#include <korvan/frame.h>
#include <korvan/settings_table.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif
#ifndef KASIX_TOOL
#error "KASIX_TOOL must name the kasix-tool program"
#endif

namespace {

namespace fs = std::filesystem;
using test_support::EmulatorProcess;

struct Result {
    int code = -1;
    std::string out, err;
};

// A pseudo-terminal nobody answers on; it keeps what a host wrote to it.
class SilentPty {
public:
    SilentPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
            ptsname_r(master_, name, sizeof name) == 0) {
            name_ = name;
            // Held open so that the line stays up between the tool's opens.
            hold_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios t{};
            tcgetattr(hold_, &t);
            cfmakeraw(&t);
            tcsetattr(hold_, TCSANOW, &t);
        }
    }
    ~SilentPty() {
        close(hold_);
        close(master_);
    }
    const std::string &name() const { return name_; }
    // The request packets written so far.
    std::vector<korvan::frame::Request> requests() {
        uint8_t buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            bytes_.insert(bytes_.end(), buf, buf + n);
        }
        korvan::frame::Deframer d(korvan::frame::Deframer::Expect::Requests);
        std::vector<korvan::frame::Event> events;
        d.feed(bytes_, events);
        std::vector<korvan::frame::Request> out;
        for (const auto &e : events) {
            if (e.kind == korvan::frame::EventKind::Packet) {
                out.push_back(e.request);
            }
        }
        return out;
    }

private:
    int master_ = -1;
    int hold_ = -1;
    std::string name_;
    std::vector<uint8_t> bytes_;
};

class Tool : public ::testing::Test {
protected:
    EmulatorProcess emu{EMULATOR_PROGRAM};
    fs::path dir;

    void SetUp() override {
        dir = emu.path("tool");
        fs::create_directories(dir / "sys" / "class" / "tty");
        fs::create_directories(dir / "dev");
    }

    // Runs kasix-tool with `args`; the environment is this process's without
    // KORVAN_*, plus `env`, with an empty sysfs so that the machine's own
    // ports stay out of it.
    Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               const std::string &input = "") {
        const std::string out = (dir / "out").string(), err = (dir / "err").string();
        const std::string in = (dir / "in").string();
        std::ofstream(in) << input;
        std::vector<std::string> all = {KASIX_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> set = {"KASIX_TOOL_SYSFS=" + (dir / "sys").string(),
                                        "KASIX_TOOL_DEV=" + (dir / "dev").string(),
                                        "KORVAN_ANSWER_TIMEOUT_MS=100", "KORVAN_RETRIES=0"};
        set.insert(set.end(), env.begin(), env.end());
        Result r;
        r.code = test_support::runToExit({.args = all,
                                          .in = in,
                                          .out = out,
                                          .err = err,
                                          .unset = {"KORVAN_PORT1", "KORVAN_BAUD", "KORVAN_BAUD1",
                                                    "KORVAN_TRACE", "KASIX_TOOL_EXTRA_PORTS"},
                                          .set = set});
        r.out = test_support::readFile(out);
        r.err = test_support::readFile(err);
        return r;
    }
    void startEmulator() { ASSERT_TRUE(emu.start({"--report-ms", "20"})) << emu.log(); }
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(Tool, ProbeFindsThePrinterAmongSilentPortsAndSendsOnlyStatusRequests) {
    startEmulator();
    SilentPty a, b, c;
    const Result r = run({"probe", "--speeds", "19200,9600", "--timeout-ms", "100", a.name(),
                          emu.link(), b.name(), c.name()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The first speed that answers is the one reported: a pty takes any.
    EXPECT_TRUE(has(r.out, emu.link() + ": fiscal printer at 19200 baud\n")) << r.out;
    EXPECT_TRUE(has(r.out, "5.3 Printerot e fiskaliziran")) << r.out; // its status lines
    for (SilentPty *p : {&a, &b, &c}) {
        EXPECT_TRUE(has(r.out, p->name() + ": no fiscal printer (time-out: no answer from the "
                                           "printer, after every resend (KORVAN_E_TIMEOUT, -1); "
                                           "tried 19200, 9600 baud)"))
            << r.out;
        const auto reqs = p->requests();
        EXPECT_FALSE(reqs.empty());
        for (const auto &q : reqs) {
            EXPECT_EQ(q.cmd, 'J') << p->name();
            EXPECT_TRUE(q.data.empty()) << p->name();
        }
    }
    const auto s = emu.state();
    EXPECT_EQ(s.at("receipts"), "0");
    EXPECT_EQ(s.at("mode"), "closed");
}

TEST_F(Tool, ProbeWithoutPortsTriesTheListedOnesAndSaysWhenNothingAnswers) {
    startEmulator();
    SilentPty a;
    Result r = run({"probe", "--speeds", "9600", "--timeout-ms", "100"},
                   {"KASIX_TOOL_EXTRA_PORTS=" + a.name() + ":" + emu.link()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, emu.link() + ": fiscal printer at 9600 baud")) << r.out;

    r = run({"probe", "--speeds", "9600", "--timeout-ms", "100", a.name(),
             (dir / "no-such-tty").string()});
    EXPECT_EQ(r.code, 5) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "no fiscal printer answered")) << r.err;
    EXPECT_TRUE(has(r.out, "no-such-tty: cannot open: no device: ")) << r.out;

    r = run({"probe"}); // nothing listed at all
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(has(r.err, "no serial ports to probe")) << r.err;
}

TEST_F(Tool, PortsListsSysfsPortsWithStableNamesAndTheExtraOnes) {
    const fs::path sys = dir / "sys";
    const fs::path usbDev = sys / "devices" / "usb1" / "1-2";
    const fs::path tty = usbDev / "1-2:1.0" / "ttyUSB0";
    fs::create_directories(tty);
    fs::create_directories(sys / "bus" / "usb-serial" / "drivers" / "cable_serial");
    fs::create_symlink(sys / "bus" / "usb-serial" / "drivers" / "cable_serial", tty / "driver");
    std::ofstream(usbDev / "idVendor") << "1a2b\n";
    std::ofstream(usbDev / "idProduct") << "3c4d\n";
    std::ofstream(usbDev / "manufacturer") << "Maker\n";
    std::ofstream(usbDev / "product") << "USB-Serial Cable\n";
    std::ofstream(usbDev / "serial") << "A1B2C3\n";
    fs::create_directories(sys / "class" / "tty" / "ttyUSB0");
    fs::create_symlink(tty, sys / "class" / "tty" / "ttyUSB0" / "device");
    for (const auto &[name, type] : {std::pair{"ttyS0", "4"}, {"ttyS1", "0"}}) {
        fs::create_directories(sys / "class" / "tty" / name);
        std::ofstream(sys / "class" / "tty" / name / "type") << type << "\n";
    }
    fs::create_directories(sys / "class" / "tty" / "tty1"); // a console, not a serial port
    fs::create_directories(dir / "dev" / "serial" / "by-id");
    const fs::path byId =
        dir / "dev" / "serial" / "by-id" / "usb-Maker_USB-Serial_Cable_A1B2C3-if00-port0";
    fs::create_symlink("../../ttyUSB0", byId);
    SilentPty extra;

    const Result r = run({"ports"}, {"KASIX_TOOL_EXTRA_PORTS=" + extra.name()});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string dev = (dir / "dev").string();
    EXPECT_TRUE(has(r.out, dev + "/ttyS0  (built-in serial port)")) << r.out;
    EXPECT_FALSE(has(r.out, "ttyS1")) << r.out; // no UART behind it
    EXPECT_FALSE(has(r.out, "tty1")) << r.out;
    EXPECT_TRUE(has(r.out, dev +
                               "/ttyUSB0  (USB serial adapter)\n"
                               "    stable name: " +
                               byId.string() +
                               "\n"
                               "    USB id:      1a2b:3c4d\n"
                               "    USB device:  Maker USB-Serial Cable\n"
                               "    serial no.:  A1B2C3\n"
                               "    driver:      cable_serial\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, extra.name() + "  (from KASIX_TOOL_EXTRA_PORTS)")) << r.out;
}

TEST_F(Tool, PrinterCommandsAgainstTheEmulator) {
    startEmulator();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"--device", emu.link(), "status"}, 0, "5.5 Seriskiot broj e programiran"},
        {{"--device", emu.link(), "clock"}, 0, "printer clock: "},
        {{"--device", emu.link(), "day-totals"}, 0, "day totals: 0.00 (tax group А 0.00, Б 0.00"},
        {{"--device", emu.link(), "x-report"}, 0, "X report printed: closure 1, total 0.00"},
        {{"--device", emu.link(), "raw", "G"}, 0, "answer: EMU 1.0,"},
        {{"--device", emu.link(), "z-report", "--yes"}, 0, "Z report printed"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.out)) << c.args.back() << ": " << r.out;
    }
    EXPECT_EQ(emu.state().at("closures"), "1");
}

TEST_F(Tool, FailurePathsGiveTheirExitCodesAndMessages) {
    startEmulator();
    SilentPty silent;
    const std::string missing = (dir / "no-such-tty").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"status", "--bogus"}, 2, "--bogus"},
        {{"--port", "0", "status"}, 2, "--port: Value 0 not in range 1 to 255"},
        {{"--baud", "12345", "status"}, 2, "unsupported speed 12345"},
        {{"--retries", "101", "status"}, 2, "--retries: Value 101 not in range 0 to 100"},
        {{"--answer-timeout-ms", "0", "status"}, 2, "--answer-timeout-ms"},
        {{"raw", ""}, 2, "raw needs exactly one command text"},
        {{"--device", emu.link(), "raw", "J\x01"}, 2, "control character"},
        {{"probe", "--speeds", "9600,777"}, 2, "unsupported speed in --speeds"},
        {{"raw"}, 2, "raw needs exactly one command text"},
        {{"raw", "J", "G"}, 2, "raw needs exactly one command text"},
        {{"clock", "extra"}, 2, "clock takes no argument"},
        {{"status", "--yes"}, 2, "--yes is an option of z-report"},
        {{"--baud", "9600", "probe"}, 2, "probe takes its ports as arguments"},
        {{"--retries", "1", "probe"}, 2, "probe takes its ports as arguments"},
        {{"--device", "/dev/ttyS0", "ports"}, 2, "options of the printer commands"},
        {{"--device", missing, "status"}, 3, "cannot open " + missing + ": no device"},
        {{"--device", missing, "x-report"}, 3, "cannot open"},
        {{"--device", "tcp://nowhere", "clock"}, 3, "(KORVAN_E_BAD_SETTINGS, -23)"},
        {{"--device", silent.name(), "status"},
         4,
         "status: the exchange with the printer on " + silent.name() +
             " failed: time-out: no answer from the printer, after every resend "
             "(KORVAN_E_TIMEOUT, -1)"},
        {{"--device", silent.name(), "x-report"},
         4,
         "x-report: the exchange with the printer on " + silent.name() + " failed: time-out"},
        {{"--device", silent.name(), "clock"},
         4,
         "clock: the exchange with the printer on " + silent.name() + " failed: time-out"},
        {{"--device", silent.name(), "day-totals"},
         4,
         "day-totals: the exchange with the printer on " + silent.name() + " failed: time-out"},
        {{"--device", silent.name(), "raw", "J"},
         4,
         "raw: the exchange with the printer on " + silent.name() + " failed: time-out"},
        {{"--device", silent.name(), "z-report", "--yes"},
         4,
         "z-report: the exchange with the printer on " + silent.name() + " failed: time-out"},
        // The printer refuses a closing with no receipt open.
        {{"--device", emu.link(), "raw", "8"}, 1, "1.1 Nedozv.naredba vo tekoven rezim"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        std::string words;
        for (const auto &a : c.args) {
            words += a + " ";
        }
        EXPECT_EQ(r.code, c.code) << words << ": " << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << words << ": " << r.err;
    }
}

TEST_F(Tool, AmountsAreShownToTheCent) {
    startEmulator();
    // A sale of 150000.01 (a 32-bit float would show 150000.02) sent as raw
    // commands, then the day's totals as the tool reads them.
    for (const std::string cmd :
         {"01,5823,1", "1Sok\tА+150000.01", "1Leb\tБ+1234567.89", "5\t", "8"}) {
        const Result r = run({"--device", emu.link(), "raw", cmd});
        ASSERT_EQ(r.code, 0) << cmd << ": " << r.out << r.err;
    }
    const Result r = run({"--device", emu.link(), "day-totals"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "day totals: 1384567.90 (tax group А 150000.01, Б 1234567.89, В 0.00; "
                           "refunds 0.00; receipts 1)"))
        << r.out;
}

TEST_F(Tool, EveryLineSettingOfTheSerialLibraryIsAnOptionWithItsRange) {
    startEmulator();
    const Result help = run({"--help"});
    for (const korvan::SettingRow &row : korvan::kSettings) {
        if (row.id == korvan::SettingId::Port) {
            continue;
        }
        std::string option = std::string("--") + (row.key + 7);
        for (char &c : option) {
            c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_TRUE(has(help.out, option + " ")) << option << "\n" << help.out;
        EXPECT_TRUE(
            has(help.out, std::string("default ") + row.defaultText + " (" + row.environment + ")"))
            << option;
        std::string good, bad;
        switch (row.kind) {
        case korvan::SettingKind::Number:
            good = std::to_string(row.id == korvan::SettingId::Retries ? 0 : row.max);
            bad = std::to_string(row.max + 1);
            break;
        case korvan::SettingKind::Speed:
            good = "19200";
            bad = "19201";
            break;
        case korvan::SettingKind::File:
        case korvan::SettingKind::Device:
            good = emu.path("trace.txt");
            bad = "";
            break;
        }
        const Result ok = run({"--device", emu.link(), option, good, "status"});
        EXPECT_EQ(ok.code, 0) << option << " " << good << ": " << ok.err;
        const Result refused = run({"--device", emu.link(), option, bad, "status"});
        EXPECT_EQ(refused.code, 2) << option << " " << bad << ": " << refused.err;
    }
    // The trace option took effect: the library wrote the exchange there.
    EXPECT_TRUE(has(test_support::readFile(emu.path("trace.txt")), "WriteCommand"));
}

TEST_F(Tool, ZReportSendsNothingUnlessConfirmed) {
    SilentPty line;
    for (const char *answer : {"", "y\n"}) {
        // Without a terminal even "y" does not confirm it.
        const Result r = run({"--device", line.name(), "z-report"}, {}, answer);
        EXPECT_EQ(r.code, 6) << r.err;
        EXPECT_TRUE(has(r.err, "z-report not confirmed, nothing sent")) << r.err;
    }
    EXPECT_TRUE(line.requests().empty());
}

TEST_F(Tool, HelpOfEachCommand) {
    for (const std::string c :
         {"ports", "probe", "status", "x-report", "z-report", "clock", "day-totals", "raw"}) {
        Result r = run({c, "--help"});
        EXPECT_EQ(r.code, 0) << c;
        EXPECT_TRUE(has(r.out, "usage: kasix-tool")) << c << ": " << r.out;
        EXPECT_TRUE(has(r.out, c)) << c;
        const Result h = run({"help", c});
        EXPECT_EQ(h.out, r.out) << c;
    }
    const Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "Exit status:")) << r.out;
    // The list of commands, the help of each and the manual page come from
    // one table: every command the manual describes is one the tool takes.
    const std::string manual = test_support::readFile(KASIX_TOOL_MANUAL);
    for (const std::string c :
         {"ports", "probe", "status", "x-report", "z-report", "clock", "day-totals", "raw"}) {
        EXPECT_TRUE(has(r.out, "  " + c)) << c;
        std::string roff; // the manual writes a hyphen as "\-"
        for (char ch : c) {
            roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        }
        EXPECT_TRUE(has(manual, ".B " + roff)) << c;
    }
}

TEST_F(Tool, VersionIsTheProjectsVersion) {
    const Result r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("kasix-tool ") + KL_VERSION + "\n");
}

} // namespace
