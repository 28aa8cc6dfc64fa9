// End to end: the driver class Kasix -> libKorvan.so (loaded by name) -> a
// pseudo-terminal -> the fiscal-emulator program, checked on the emulator's own
// totals, paper roll and fiscal memory.
#include "store.h"
#include "support/emulator_process.h"
#include "support/recovering_host.h"

#include <kasix/Kasix.h>
#include <kasix/printer.h>
#include <platform/clock.h>

#include <gtest/gtest.h>

#include <korvan/frame.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif
#ifndef EMULATOR_VERSION
#error "EMULATOR_VERSION must be the project's version"
#endif

namespace emu::test {
namespace {

using kasix::Kasix;
using kasix::Text;
using test_support::EmulatorProcess;

// Converts UTF-8 source literals into the UTF-16 text the driver takes. The input must be
// well-formed and use sequences of at most three bytes, since continuation bytes are read without
// a length check. Л, for instance, is the bytes D0 9B: 0x10 << 6 gives 0x400, and or-ing in 0x1B
// gives U+041B.
Text u(std::string_view s) {
    Text out;
    for (size_t i = 0; i < s.size();) {
        // Through uint8_t because plain char may be signed, and a negative value would pass the
        // ASCII test below.
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            out += static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else {
            out += static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                         (s[i + 2] & 0x3F));
            i += 3;
        }
    }
    return out;
}

// Flattens driver text for comparisons and failure messages. A code unit outside ASCII becomes one
// question mark, so the positions used by substr stay the same as in the original.
std::string a(const Text &t) {
    std::string out;
    for (char16_t c : t) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// A clock stuck at one second value. Handed to two Kasix objects, it makes both begin with the
// same sequence number.
class FixedSeconds : public platform::Clock {
public:
    explicit FixedSeconds(int s) : s_(s) {}
    int localSeconds() const override { return s_; }

private:
    int s_;
};

// Gives each test its own emulator folder, and with it an empty fiscal memory. SetUp only prepares
// the environment; a test calls start() itself, so it can choose extra arguments or change the
// settings first.
class EndToEnd : public ::testing::Test {
protected:
    EmulatorProcess emu{EMULATOR_PROGRAM};
    // Answer and status outputs shared by the driver calls of a test. A later call overwrites
    // them, so r has to be checked right after the command it belongs to.
    Text r, st;

    void SetUp() override {
        // The environment belongs to the whole process, so a value changed by one test would reach
        // the next. The final 1 makes setenv overwrite, which brings back these defaults before
        // every test.
        setenv("KORVAN_ANSWER_TIMEOUT_MS", "300", 1);
        setenv("KORVAN_RETRIES", "4", 1);
        setenv("KORVAN_NAK_RETRIES", "4", 1);
        setenv("KORVAN_OVERALL_LIMIT_MS", "20000", 1);
        // A password inherited from the shell running the tests must not influence what the driver
        // sends.
        unsetenv("KASIX_OPERATOR_PASSWORD");
        // The link path follows from the folder name alone, so it can be set before the emulator
        // has created the link.
        setenv("KORVAN_PORT1", emu.link().c_str(), 1);
    }
    void start(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"--report-ms", "50"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(emu.start(args)) << emu.log();
    }
    // Reads the state file anew on each call. at() throws when the key or the whole file is
    // absent, so a missing counter can't be mistaken for zero.
    long num(const std::string &key) { return std::stol(emu.state().at(key)); }
    std::string group(const std::string &key) { return emu.state().at(key); }

    // One cash sale with known results: 45.50 + 2 x 30.00 + 2.00 = 107.50, and 200.00 paid gives
    // 92.50 back. The rate 18 lines add 4750 to the first tax group and the rate 5 line adds 6000
    // to the second, in hundredths. Tests that expect [4750,6000,0] depend on these figures.
    void sale(Kasix &k) {
        ASSERT_TRUE(k.PocniSmetka(r, st)) << a(r);
        ASSERT_TRUE(k.PecatiRed(u("Sok od portokal 1 litar"), 1, 45.5f, 18, r, st));
        ASSERT_TRUE(k.PecatiRed(u("Леб бел"), 2, 30, 5, r, st));
        ASSERT_TRUE(k.PecatiRedMK(u("Kesa"), 1, 2, 18, r, st));
        ASSERT_TRUE(k.PlakanjeNaSmetkaSoNacin(u("Hvala"), u(""), u("P"), 200.0f, r, st));
        EXPECT_EQ(a(r), "R,0000000092.50");
        ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st));
    }
};

// Follows one sale and one refund through the driver to the emulator's totals, the driver's own
// reading of them, and the paper.
TEST_F(EndToEnd, WholeSaleRefundCashEntryAndHeaderReachTheEmulator) {
    start();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    int16_t line1 = 1, line2 = 2;
    ASSERT_TRUE(k.PostNaslovSka(u("  PRODAVNICA МАК  "), line1, r, st));
    ASSERT_TRUE(k.PostNaslovSka(u("Skopje"), line2, r, st));
    // Cash goes into the drawer first; it appears as cash_in and not as sales.
    ASSERT_TRUE(k.VnesPari(500, r, st));
    sale(k);
    ASSERT_TRUE(k.PocniStornoSmetka(r, st));
    ASSERT_TRUE(k.PecatiRed(u("Sok od portokal 1 litar"), 1, 45.5f, 18, r, st));
    // No amount is passed with this payment. The drawer figure below shows that the full 45.50 was
    // paid out.
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
    ASSERT_TRUE(k.ZatvaranjeNaStornoSmetka(r, st));

    // One snapshot serves all the checks that follow. A missing key reads as an empty string here,
    // which matches none of the expected values.
    auto s = emu.state();
    EXPECT_EQ(s["sales"], "[4750,6000,0]");
    // The refund has its own totals and leaves the sales figures above unreduced.
    EXPECT_EQ(s["storno"], "[4550,0,0]");
    EXPECT_EQ(s["receipts"], "1");
    EXPECT_EQ(s["storno_receipts"], "1");
    EXPECT_EQ(s["cash_in"], "50000");
    // In hundredths: 500.00 put in, 107.50 kept from the sale, 45.50 refunded, which leaves 56200.
    EXPECT_EQ(s["drawer"], std::to_string(50000 + 10750 - 4550));
    EXPECT_EQ(s["duplicates"], "0");

    // Starting at -1 means an output the driver never fills can't pass for a real total.
    float total = -1, ga = -1, gb = -1;
    EXPECT_EQ(k.DnevenEkran(total, ga, gb, r, st), u(""));
    EXPECT_FLOAT_EQ(total, 107.5f);
    EXPECT_FLOAT_EQ(ga, 47.5f);
    EXPECT_FLOAT_EQ(gb, 60.0f);

    std::string paper = emu.paper();
    // Each text only has to occur somewhere on the roll; order is not checked. The group letters
    // after the amounts are Cyrillic, so retyping them in Latin would break the match. The sale is
    // number 000001 and the refund 000002, so both draw on one numbering.
    for (const char *want : {"PRODAVNICA МАК",
                             "Skopje",
                             "FISKALNA SMETKA",
                             "Sok od portokal 1 litar",
                             "45.50 А",
                             "Леб бел",
                             "2.000 x 30.00",
                             "60.00 Б",
                             "Kesa",
                             "2.00 А",
                             "VKUPNO",
                             "107.50",
                             "GOTOVINA",
                             "VRATENO",
                             "92.50",
                             "Hvala",
                             "SMETKA BR. 000001",
                             "STORNO SMETKA",
                             "SMETKA BR. 000002",
                             "SLUZBENO VNESENI PARI"}) {
        EXPECT_NE(paper.find(want), std::string::npos) << want << "\n" << paper;
    }
    EXPECT_EQ(k.ZatvoriPort(), 0);
}

// The typed layer on the real library and emulator: amounts reach the paper
// and come back in the totals exactly, where the automation object's 32-bit
// floats cannot carry them.
TEST_F(EndToEnd, TheTypedLayerCarriesAmountsExactlyToThePaperAndBack) {
    start();
    using kasix::Money;
    auto money = [](const char *t) { return *Money::parse(t); };
    kasix::Printer p(kasix::DriverSettings{});
    // Explicit settings: the environment's KORVAN_PORT1 is not read.
    setenv("KORVAN_PORT1", "/dev/null/none", 1);
    ASSERT_TRUE(
        p.open(kasix::PortSettings{emu.link(), {{"KORVAN_ANSWER_TIMEOUT_MS", "300"}}}).completed());
    ASSERT_TRUE(p.openReceipt(kasix::ReceiptKind::Sale).ok());
    const char *prices[] = {"150000.01", "1234567.89", "99999999.99"};
    for (const char *price : prices) {
        auto line = p.sell(
            {"Artikal", kasix::Quantity::fromUnits(1), money(price), kasix::TaxGroup::A, false});
        ASSERT_TRUE(line.ok()) << line.data;
    }
    auto due = p.pay({kasix::PaymentWay::Card, money("101384567.89"), "", ""});
    ASSERT_TRUE(due.ok()) << due.data;
    EXPECT_TRUE(due.value->complete);
    auto closed = p.closeReceipt(kasix::ReceiptKind::Sale);
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ(closed.value->receipt, 1);
    const std::string paper = emu.paper();
    for (const char *want : {"150000.01", "1234567.89", "99999999.99", "101384567.89"}) {
        EXPECT_NE(paper.find(want), std::string::npos) << want << "\n" << paper;
    }
    auto totals = p.dayTotals();
    ASSERT_TRUE(totals.ok()) << totals.data;
    EXPECT_EQ(totals.value->total, money("101384567.89"));
    EXPECT_EQ(totals.value->groups[0], money("101384567.89"));
    EXPECT_EQ(totals.value->receipts, 1);

    // The same prices through the automation object's floats: the nearest
    // float, rounded to the cent, is what the host asked for.
    p.close();
    setenv("KORVAN_PORT1", emu.link().c_str(), 1);
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.PocniSmetka(r, st));
    ASSERT_TRUE(k.PecatiRed(u("Float"), 1, 150000.01f, 18, r, st));
    EXPECT_EQ(a(r), "0001,0000150000.02");
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st));
    k.ZatvoriPort();

    // A value the printer's field cannot hold goes nowhere.
    const long executed = num("executed");
    auto over = p.cash(money("1000000000.00"));
    EXPECT_EQ(over.outcome, kasix::Outcome::Invalid);
    EXPECT_EQ(over.field, "amount");
    EXPECT_EQ(num("executed"), executed);
}

TEST_F(EndToEnd, StatusLinesTellOutOfOrderCommands) {
    start();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    Text lines = k.DijagnostikaEkran(r, st);
    EXPECT_NE(lines.find(u("0.2 Casovnikot ne e podesen")), Text::npos);
    EXPECT_NE(lines.find(u("5.3 Printerot e fiskaliziran")), Text::npos);
    // Nothing has been refused yet, so the line for an illegal command must be absent.
    EXPECT_EQ(lines.find(u("1.1")), Text::npos);

    // The rows share one printer and their order matters. The first four run with no receipt open,
    // the fifth opens a sale, and the last two are refused because that sale is still open.
    struct Case {
        std::function<bool()> call;
        const char *line;
    } cases[] = {
        {[&] { return k.PecatiRed(u("Sok"), 1, 1, 18, r, st); },
         "1.1 Nedozv.naredba vo tekoven rezim"},
        {[&] { return k.ZatvaranjeNaSmetka(r, st); }, "1.1 Nedozv.naredba vo tekoven rezim"},
        {[&] { return k.PratiKomandaSoRezultatFlex(u("X"), r, st); },
         "0.1 Nevaliden kod na naredba"},
        {[&] { return k.PratiKomandaSoRezultatFlex(u("E3"), r, st); }, "0.0 Sintaksna greska "},
        {[&] { return k.PocniSmetka(r, st); }, "2.3 Otvorena fisk.ili storno smetka"},
        {[&] { return k.PocniStornoSmetka(r, st); }, "1.1 Nedozv.naredba vo tekoven rezim"},
        {[&] { return k.PecatiSoNuliranje(r, st); }, "1.1 Nedozv.naredba vo tekoven rezim"},
    };
    for (const auto &c : cases) {
        // True even for a refused command: the return value tells whether the exchange worked, and
        // the status tells whether the printer accepted it.
        ASSERT_TRUE(c.call()) << c.line; // the exchange itself completes
        // The diagnosis has to follow its command directly, as it describes the outcome of the
        // command before it.
        lines = k.DijagnostikaEkran(r, st);
        EXPECT_NE(lines.find(u(c.line)), Text::npos) << c.line << " in " << a(lines);
    }
    // Refused commands changed nothing.
    EXPECT_EQ(num("receipts"), 0);
    EXPECT_EQ(num("closures"), 0);
    // The receipt opened by the fifth row is still open and is finished below.
    EXPECT_EQ(emu.state()["mode"], "sale");
    // Once the clock is set its line goes.
    ASSERT_TRUE(k.PecatiRed(u("Sok"), 1, 1, 18, r, st));
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st));
    // Possible only now that the receipt is closed, because the printer refuses to set its clock
    // while one is open.
    ASSERT_TRUE(k.Namesti_DatumCas(u("22-12-26"), u("10:00"), r, st));
    lines = k.DijagnostikaEkran(r, st);
    EXPECT_EQ(lines.find(u("0.2")), Text::npos) << a(lines);
    EXPECT_EQ(lines.find(u("2.3")), Text::npos) << a(lines);
}

// Paper that has run out stops the opening, while a journal near its end only raises a warning.
// The call still returns true; the refusal is the answer F together with a mode that stays closed.
TEST_F(EndToEnd, PaperStatesFromTheCommandLineShowInTheStatus) {
    start({"--paper-state", "out", "--journal-state", "near-end"});
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.PocniSmetka(r, st));
    EXPECT_EQ(a(r), "F");
    Text lines = k.DijagnostikaEkran(r, st);
    EXPECT_NE(lines.find(u("2.0 Nema hartija")), Text::npos);
    EXPECT_NE(lines.find(u("2.4 Kontrolnata lenta e pri kraj")), Text::npos);
    EXPECT_EQ(emu.state()["mode"], "closed");
}

// The roll runs out in the middle of a receipt and is put back: the printer
// refuses what would print while it is out, says so in its status, keeps the
// receipt open, and goes on once the roll is back.
TEST_F(EndToEnd, ReceiptRunsOutOfPaperMidwayAndGoesOnOnceTheRollIsBack) {
    start();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.PocniSmetka(r, st));
    ASSERT_TRUE(k.PecatiRed(u("Sok"), 1, 45.5f, 18, r, st));
    EXPECT_EQ(emu.control("paper near-end"), "ok paper=near-end journal=ok dead=off");
    ASSERT_TRUE(k.PecatiRed(u("Mleko"), 1, 12.25f, 5, r, st));
    EXPECT_EQ(a(r), "0002,0000000057.75"); // near its end, it still prints
    EXPECT_NE(k.DijagnostikaEkran(r, st).find(u("2.1 Hartijata e pri kraj")), Text::npos);

    EXPECT_EQ(emu.control("paper out"), "ok paper=out journal=ok dead=off");
    EXPECT_EQ(emu.state()["paper"], "out");
    ASSERT_TRUE(k.PecatiRed(u("Leb"), 1, 30, 5, r, st));
    EXPECT_EQ(a(r), "F");
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
    EXPECT_EQ(a(r), "F");
    Text lines = k.DijagnostikaEkran(r, st);
    EXPECT_NE(lines.find(u("2.0 Nema hartija")), Text::npos) << a(lines);
    EXPECT_NE(lines.find(u("2.3 Otvorena fisk.ili storno smetka")), Text::npos) << a(lines);
    ASSERT_TRUE(k.PratiKomandaSoRezultatFlex(u("J"), r, st));
    EXPECT_EQ(a(r).substr(6), ",1,000001,0002,0000000057.75,0000000000.00");
    EXPECT_EQ(emu.paper().find("Leb"), std::string::npos);
    // A wrong line changes nothing.
    EXPECT_EQ(emu.control("paper wet"), "error paper takes ok, near-end or out");
    EXPECT_EQ(emu.state()["paper"], "out");

    EXPECT_EQ(emu.control("paper ok"), "ok paper=ok journal=ok dead=off");
    ASSERT_TRUE(k.PecatiRed(u("Leb"), 1, 30, 5, r, st));
    EXPECT_EQ(a(r), "0003,0000000087.75");
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
    EXPECT_EQ(a(r), "R,0000000000.00");
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st));
    EXPECT_EQ(a(r).substr(0, 7), "000001,");
    lines = k.DijagnostikaEkran(r, st);
    EXPECT_EQ(lines.find(u("2.0")), Text::npos) << a(lines);
    EXPECT_EQ(lines.find(u("2.1")), Text::npos) << a(lines);
    EXPECT_EQ(group("sales"), "[4550,4225,0]");
    EXPECT_EQ(num("receipts"), 1);
    const std::string paper = emu.paper();
    for (const char *once : {"Sok", "Mleko", "Leb", "SMETKA BR. 000001"}) {
        size_t at = paper.find(once);
        ASSERT_NE(at, std::string::npos) << once;
        EXPECT_EQ(paper.find(once, at + 1), std::string::npos) << once;
    }
    // The journal and the line are set the same way.
    EXPECT_EQ(emu.control("journal out"), "ok paper=ok journal=out dead=off");
    EXPECT_EQ(emu.control("dead on"), "ok paper=ok journal=out dead=on");
    EXPECT_EQ(emu.state()["dead"], "true");
    EXPECT_EQ(emu.control("dead off"), "ok paper=ok journal=out dead=off");
    EXPECT_NE(k.DijagnostikaEkran(r, st).find(u("2.2 Nema hartija za kontr.lenta")), Text::npos);
}

// Lines as clients really send them: several in one write, the last one
// without its LF before the client stops writing, too long a line.
TEST_F(EndToEnd, ControlSocketAnswersEveryLineAndDropsAClientWithTooLongALine) {
    start();
    auto talk = [&](const std::string &bytes) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, emu.control().c_str(), sizeof addr.sun_path - 1);
        std::string got;
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
            shutdown(fd, SHUT_WR);
            char buf[256];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                got.append(buf, static_cast<size_t>(n));
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return got;
    };
    // Empty and blank lines are answered too, with the settings.
    EXPECT_EQ(talk("paper out\r\n\njournal near-end\n   \nstatus"),
              "ok paper=out journal=ok dead=off\n"
              "ok paper=out journal=ok dead=off\n"
              "ok paper=out journal=near-end dead=off\n"
              "ok paper=out journal=near-end dead=off\n"
              "ok paper=out journal=near-end dead=off\n");
    EXPECT_EQ(talk(std::string(600, 'x') + "\npaper ok\n"), "error line longer than 512 bytes\n");
    EXPECT_EQ(emu.control("status"), "ok paper=out journal=near-end dead=off");
    EXPECT_EQ(emu.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(emu.control())); // removed on a clean stop
}

// Sets and reads the clock, then compares the report that leaves the day alone with the one that
// closes it.
TEST_F(EndToEnd, ClockAndDailyReports) {
    start();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.Namesti_DatumCas(u("05-03-27"), u("14:30"), r, st));
    Text now = k.Procitaj_DatumCas(r, st);
    // Only the 14 characters up to the minutes are compared, since the seconds go on running after
    // the clock is set.
    EXPECT_EQ(a(now).substr(0, 14), "05-03-27 14:30") << a(now);
    EXPECT_EQ(now, r);
    sale(k);
    // The report without zeroing must not create a closure; the next one must create exactly one
    // and clear the sales.
    ASSERT_TRUE(k.PecatiBezNuliranje(r, st));
    EXPECT_EQ(num("closures"), 0);
    ASSERT_TRUE(k.PecatiSoNuliranje(r, st));
    EXPECT_EQ(a(r).substr(0, 5), "0001,");
    EXPECT_EQ(num("closures"), 1);
    EXPECT_EQ(group("sales"), "[0,0,0]");
    ASSERT_TRUE(k.DijagnostikaPrinter(r, st));
    EXPECT_EQ(a(r).substr(0, 7), "EMU 1.0");
    std::string paper = emu.paper();
    EXPECT_NE(paper.find("DNEVEN IZVESTAJ X"), std::string::npos);
    EXPECT_NE(paper.find("DNEVEN IZVESTAJ Z"), std::string::npos);
    // The last digit of the minute is left out, so the match holds from 14:30 to 14:39 if the test
    // runs slowly.
    EXPECT_NE(paper.find("05-03-27 14:3"), std::string::npos);
    EXPECT_NE(paper.find("DIJAGNOSTIKA"), std::string::npos);
}

// Builds three closed days and reads them back by date and by number, once from the emulator that
// wrote them and once after a restart on the same files.
TEST_F(EndToEnd, FiscalMemoryByDatesAndNumbersAfterClosuresAndARestart) {
    start();
    {
        Kasix k;
        ASSERT_GT(k.InicirajPort(1), 0);
        // The days must go forward, because the printer refuses a clock setting earlier than its
        // last fiscal record.
        for (int day = 20; day <= 22; ++day) {
            ASSERT_TRUE(k.Namesti_DatumCas(u(std::to_string(day) + "-12-26"), u("20:00"), r, st));
            sale(k);
            ASSERT_TRUE(k.PocniStornoSmetka(r, st));
            // The refund amount equals the day of the month, so a range that picks the wrong days
            // gives a visibly different sum.
            ASSERT_TRUE(k.PecatiRed(u("Vraten"), 1, static_cast<float>(day), 5, r, st));
            ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
            ASSERT_TRUE(k.ZatvaranjeNaStornoSmetka(r, st));
            ASSERT_TRUE(k.PecatiSoNuliranje(r, st));
        }
        k.ZatvoriPort();
    }
    // Reads and prints without changing any total, so it can run twice and must give the same
    // results both times.
    auto check = [&](Kasix &k) {
        float pa = 0, pb = 0, sa = 0, sb = 0, n = 0;
        // Dates are day, month, year. The range covers the second and third day: sales of 95.00
        // and 120.00, and refunds of 21.00 + 22.00 = 43.00 in the second group.
        EXPECT_EQ(k.FinIzvEkran(u("211226"), u("221226"), pa, pb, sa, sb, n, r, st), u(""));
        EXPECT_FLOAT_EQ(pa, 2 * 47.5f);
        EXPECT_FLOAT_EQ(pb, 2 * 60.0f);
        EXPECT_FLOAT_EQ(sa, 0);
        EXPECT_FLOAT_EQ(sb, 21 + 22);
        // Refunds count as receipts too: two days with one sale and one refund each make 4, and
        // all three days make 6.
        EXPECT_FLOAT_EQ(n, 4);
        EXPECT_EQ(k.FinIzvEkran(u("010126"), u("311226"), pa, pb, sa, sb, n, r, st), u(""));
        EXPECT_FLOAT_EQ(n, 6);
        int32_t from = 2, to = 3;
        ASSERT_TRUE(k.FinIzvPrnSkrSm(from, to, r, st));
        // The number after P is how many closures were printed: numbers 2 and 3 make two, a single
        // number makes one, and a year without closures gives 0000, not a refusal.
        EXPECT_EQ(a(r), "P,0002");
        ASSERT_TRUE(k.FinIzvPrnDetSm(from, from, r, st));
        EXPECT_EQ(a(r), "P,0001");
        ASSERT_TRUE(k.FinIzvPrnSkraten(u("201226"), u("201226"), r, st));
        EXPECT_EQ(a(r), "P,0001");
        ASSERT_TRUE(k.FinIzvPrnDetalen(u("010127"), u("311227"), r, st));
        EXPECT_EQ(a(r), "P,0000");
    };
    {
        Kasix k;
        ASSERT_GT(k.InicirajPort(1), 0);
        check(k);
        k.ZatvoriPort();
    }
    // start() would stop the old process as well, but would drop its exit status. Stopping here
    // proves the program ended normally with code 0.
    EXPECT_EQ(emu.stop(), 0);
    // Uses the same folder, so the new process opens the fiscal memory the old one left behind.
    start();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    check(k);
    EXPECT_EQ(num("closures"), 3);
    std::string paper = emu.paper();
    EXPECT_NE(paper.find("DETALEN IZVESTAJ OD FISK. MEMORIJA"), std::string::npos);
    EXPECT_NE(paper.find("BR. 0002 - 0003"), std::string::npos);
    EXPECT_NE(paper.find("20-12-26 - 20-12-26"), std::string::npos);
    EXPECT_NE(paper.find("NEMA ZAPISI"), std::string::npos);
}

// The second object begins with 49, the number the printer saw last. Were its line taken for a
// repeat of the opening, r would hold the opening's answer, duplicates would grow and no line
// would be registered.
TEST_F(EndToEnd, NewObjectWhoseFirstNumberIsThePrintersLastStillGetsItsCommandExecuted) {
    start();
    FixedSeconds clock(17); // both objects start at 32 + 17
    {
        Kasix first(&clock, nullptr);
        ASSERT_GT(first.InicirajPort(1), 0);
        ASSERT_TRUE(first.PocniSmetka(r, st));
        EXPECT_EQ(first.sekvBroj(), 49);
        first.ZatvoriPort();
    }
    EXPECT_EQ(num("last_seq"), 49);
    // Taken before the second object exists. Only growth is checked later, not a step of exactly
    // one.
    long executed = num("executed");
    Kasix second(&clock, nullptr);
    ASSERT_GT(second.InicirajPort(1), 0);
    ASSERT_TRUE(second.PecatiRed(u("Sok"), 1, 10, 18, r, st));
    EXPECT_EQ(second.sekvBroj(), 49);
    EXPECT_EQ(a(r), "0001,0000000010.00"); // the line's own answer, not the opening's
    EXPECT_EQ(num("open_lines"), 1);
    EXPECT_GT(num("executed"), executed);
    EXPECT_EQ(num("duplicates"), 0);
}

TEST_F(EndToEnd, DeadLineMidReceiptFailsAndTheSameObjectWorksAfterARestart) {
    start();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.PocniSmetka(r, st));
    ASSERT_TRUE(k.PecatiRed(u("Sok"), 1, 10, 18, r, st));
    emu.signal(SIGUSR1); // the line goes dead
    for (int i = 0; i < 100 && emu.state()["dead"] != "true"; ++i) {
        // the state file is rewritten on the next packet; give the signal a moment
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (emu.log().find("line dead") != std::string::npos) {
            break;
        }
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(k.PecatiRed(u("Leb"), 1, 20, 18, r, st));
    EXPECT_EQ(a(r), "Neuspeshno prakjanje/primanje na podatoci");
    EXPECT_EQ(a(st), "GRESKA");
    // Not a hang: well inside the overall limit of the serial library.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_EQ(num("open_lines"), 1);

    EXPECT_EQ(emu.stop(), 0);
    start();
    // The receipt is still open, with the one line the printer confirmed.
    EXPECT_EQ(emu.state()["mode"], "sale");
    EXPECT_EQ(num("open_receipt"), 1);
    EXPECT_EQ(num("open_lines"), 1);
    k.ZatvoriPort();
    ASSERT_GT(k.InicirajPort(1), 0);
    ASSERT_TRUE(k.PecatiRed(u("Leb"), 1, 20, 18, r, st));
    EXPECT_EQ(a(r), "0002,0000000030.00");
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st));
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st));
    EXPECT_EQ(a(r).substr(0, 7), "000001,");
    sale(k);
    EXPECT_EQ(num("receipts"), 2);
    EXPECT_EQ(group("sales"), "[7750,6000,0]");
}

// Checks what other programs rely on to find the emulator: the link, the pid file, and their state
// when a second emulator arrives or the first one ends.
TEST_F(EndToEnd, LinkAndPidFileAreThereWhileItRunsAndGoneAfterSigterm) {
    start();
    std::string target = std::filesystem::read_symlink(emu.link()).string();
    // rfind with position 0 tests only the beginning, so this asks whether the target starts with
    // that path.
    EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << target;
    EXPECT_NE(emu.log().find("printer on " + target), std::string::npos) << emu.log();
    std::ifstream pidFile(emu.path("emulator.pid"));
    pid_t written = 0;
    pidFile >> written;
    // The program replaces the forked child by execv, which keeps the process id, so both numbers
    // must agree.
    EXPECT_EQ(written, emu.pid());
    // A second emulator on the same link takes it over.
    EmulatorProcess other(EMULATOR_PROGRAM);
    // This emulator has a folder of its own and gets the first one's link as an extra argument,
    // placed after its default link.
    ASSERT_TRUE(other.start({"--link", emu.link()}));
    std::string second = std::filesystem::read_symlink(emu.link()).string();
    EXPECT_NE(second, target);
    EXPECT_EQ(other.stop(), 0);
    // A raw wait status that hides the fixture's text of the same name. It must be checked with
    // WIFEXITED before the exit code is taken out.
    int st = emu.stop();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_FALSE(std::filesystem::exists(emu.path("emulator.pid")));
    EXPECT_NE(emu.log().find("stopped"), std::string::npos);
}

TEST(EmulatorCommandLine, UsualAnswersAndExitCodes) {
    EmulatorProcess emu(EMULATOR_PROGRAM);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // what stdout starts with
        std::string err; // what stderr holds
    } cases[] = {
        {{"--version"}, 0, "fiscal-emulator " EMULATOR_VERSION "\n", ""},
        {{"--help"}, 0, "usage: fiscal-emulator [options]\n", ""},
        {{"-h"}, 0, "usage: fiscal-emulator [options]\n", ""},
        {{"--bogus"}, 2, "", "fiscal-emulator: unknown option --bogus\n"},
        {{"--db"}, 2, "", "fiscal-emulator: option --db needs a value\n"},
        {{"--report-ms", "soon"}, 2, "", "fiscal-emulator: bad value for --report-ms: soon\n"},
        {{"serial0"}, 2, "", "fiscal-emulator: unexpected argument serial0\n"},
        // A port beyond 65535 is no port (it would listen on another); an
        // empty path no file (an empty --db a memory that forgets).
        {{"--listen", "127.0.0.1:99999"},
         2,
         "",
         "fiscal-emulator: bad value for --listen: 127.0.0.1:99999\n"},
        {{"--listen", ":70000"}, 2, "", "fiscal-emulator: bad value for --listen: :70000\n"},
        {{"--db", ""}, 2, "", "fiscal-emulator: bad value for --db: \n"},
        {{"--control", ""}, 2, "", "fiscal-emulator: bad value for --control: \n"},
        {{"--link", ""}, 2, "", "fiscal-emulator: bad value for --link: \n"},
        {{"--db", emu.path("no/such/dir/fm.sqlite")},
         1,
         "",
         "fiscal-emulator: cannot open the fiscal memory"},
        {{"--db", emu.path("fm.sqlite"), "--paper", emu.path("roll.txt"), "--control",
          emu.path("not-a-socket")},
         1,
         "",
         "fiscal-emulator: cannot make the control socket " + emu.path("not-a-socket") +
             ": a file that is no socket is there"},
    };
    std::ofstream(emu.path("not-a-socket")) << "keep me\n";
    for (const auto &c : cases) {
        auto f = emu.runToEnd(c.args);
        EXPECT_EQ(f.exitCode, c.exitCode) << c.args[0] << ": " << f.err;
        EXPECT_EQ(f.out.rfind(c.out, 0), 0u) << c.args[0] << ": " << f.out;
        EXPECT_NE(f.err.find(c.err), std::string::npos) << c.args[0] << ": " << f.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(f.err, "") << c.args[0];
        }
    }
    EXPECT_TRUE(std::filesystem::exists(emu.path("not-a-socket"))); // left alone
    // The help names every exit status.
    std::string help = emu.runToEnd({"--help"}).out;
    for (const char *want :
         {"--version", "Exit status: 0", "1 the printer could not", "2 a wrong"}) {
        EXPECT_NE(help.find(want), std::string::npos) << want;
    }
}

// The program exits before it writes a pid file, which is how start() comes to return false. The
// path lies in the fresh private folder, so the device surely does not exist.
TEST_F(EndToEnd, UnopenableDeviceGivesAClearMessage) {
    EmulatorProcess bad(EMULATOR_PROGRAM);
    EXPECT_FALSE(bad.start({"--device", bad.path("no-such-tty")}));
    EXPECT_NE(bad.log().find("cannot open the device"), std::string::npos) << bad.log();
    EXPECT_NE(bad.log().find("No such file or directory"), std::string::npos) << bad.log();
}

// 500 receipts with 5 % of every fault: the day ends with exactly the expected
// totals and receipts, and no exchange that failed was reported as a success.
TEST_F(EndToEnd, FiveHundredReceiptsUnderFaultsEndWithExactTotals) {
    // Few resends, so that some exchanges do fail and the host has to find out
    // from the printer what became of them.
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "100", 1);
    // One resend instead of the fixture's four. With more, the faults could be absorbed below the
    // driver and the recovery would go unused.
    setenv("KORVAN_RETRIES", "1", 1);
    setenv("KORVAN_NAK_RETRIES", "1", 1);
    start({"--faults", "5%", "--busy-ms", "150", "--seed", "20261222"});
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    const int kReceipts = 500;
    SoakResult res = RecoveringHost(k).sell(1, kReceipts, 5);
    // Checked before any total, so a run that broke off reports its cause and not just a wrong
    // sum.
    ASSERT_EQ(res.error, "");
    ASSERT_EQ(res.receipts, kReceipts);
    const int64_t expectA = res.groupA, expectB = res.groupB;
    const long failures = res.failedExchanges;
    auto s = emu.state();
    EXPECT_EQ(s["receipts"], std::to_string(kReceipts));
    EXPECT_EQ(s["sales"], "[" + std::to_string(expectA) + "," + std::to_string(expectB) + ",0]");
    EXPECT_EQ(s["mode"], "closed");
    // Every kind of fault happened, many times.
    for (const char *f :
         {"faults_lost", "faults_corrupt", "faults_nak", "faults_busy", "faults_garbage"}) {
        // Guards the test itself: exact totals prove little unless each fault really occurred
        // often during the run.
        EXPECT_GT(std::stol(s[f]), 50) << f;
    }
    EXPECT_GT(std::stol(s["duplicates"]), 50);
    // At least one exchange must have failed outright, or looking up its fate was never put to
    // use.
    EXPECT_GT(failures, 0);
    RecordProperty("failed_exchanges", static_cast<int>(failures));
    std::printf("exchanges reported failed and looked up: %ld; lost %s, corrupt %s, nak %s, "
                "busy %s, garbage %s, duplicates answered %s\n",
                failures, s["faults_lost"].c_str(), s["faults_corrupt"].c_str(),
                s["faults_nak"].c_str(), s["faults_busy"].c_str(), s["faults_garbage"].c_str(),
                s["duplicates"].c_str());
    // The driver reads the same totals.
    float total = 0, ga = 0, gb = 0;
    // Faults are still switched on, so even this reading may fail. It is tried up to ten times and
    // stops at the first empty return text, which means success.
    for (int i = 0; i < 10 && k.DnevenEkran(total, ga, gb, r, st) != u(""); ++i) {
    }
    // The expected sums are in hundredths. They are divided as double and narrowed once, to match
    // the float the driver hands out.
    EXPECT_FLOAT_EQ(ga, static_cast<float>(expectA / 100.0));
    EXPECT_FLOAT_EQ(gb, static_cast<float>(expectB / 100.0));
}

// kill -9 of the emulator while it closes days: every closure that was
// committed is in the fiscal memory, whole, and never counted twice.
TEST_F(EndToEnd, KillDuringClosuresLosesNothingCommitted) {
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "100", 1);
    setenv("KORVAN_RETRIES", "1", 1);
    std::mt19937 rng(11);
    long acknowledged = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        start({"--report-ms", "0"});
        std::atomic<bool> go{true};
        long acked = 0;
        std::thread host([&] {
            Kasix k;
            if (k.InicirajPort(1) <= 0) {
                return;
            }
            Text rr, ss;
            // A receipt the printer kept open across the kill is finished: its
            // one line added if it is missing, paid, closed.
            if (!k.PratiKomandaSoRezultatFlex(u("J"), rr, ss)) {
                return;
            }
            RecoveringHost::Open o = RecoveringHost::parseOpen(rr);
            if (o.mode == 1 && ((o.lines == 0 && !k.PecatiRed(u("A"), 1, 10, 18, rr, ss)) ||
                                (o.paid == 0 && !k.PlakanjeNaSmetka(u(""), u(""), rr, ss)) ||
                                !k.ZatvaranjeNaSmetka(rr, ss))) {
                return;
            }
            while (go) {
                if (!k.PocniSmetka(rr, ss) || !k.PecatiRed(u("A"), 1, 10, 18, rr, ss) ||
                    !k.PlakanjeNaSmetka(u(""), u(""), rr, ss) || !k.ZatvaranjeNaSmetka(rr, ss) ||
                    !k.PecatiSoNuliranje(rr, ss)) {
                    break;
                }
                if (a(rr) != "F") {
                    ++acked;
                }
            }
            k.ZatvoriPort();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 250));
        emu.kill9();
        go = false;
        host.join();
        acknowledged += acked;
    }
    SqliteFiscalMemory fm;
    std::string err;
    ASSERT_TRUE(fm.open(emu.path("fm.sqlite"), err)) << err;
    auto all = fm.byNumber(0, 100000);
    auto saved = fm.load();
    ASSERT_TRUE(saved);
    const Ram *ram = &saved->ram;
    EXPECT_GE(static_cast<long>(all.size()), acknowledged);
    EXPECT_GT(acknowledged, 0);
    Money sum = ram->day.sales[0];
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].number, i + 1);
        sum += all[i].totals.sales[0];
    }
    // Every closed receipt (10.00 each) is in exactly one closure or in the day.
    EXPECT_EQ(sum, 1000 * static_cast<Money>(ram->lastReceipt));
    // And the emulator starts again on that memory.
    start();
    EXPECT_EQ(num("closures"), static_cast<long>(all.size()));
}

// kill -9 at seeded random moments of many receipts, each time restarted on the
// same memory. After every restart the printer shows the open receipt exactly
// as the host last had it confirmed, or one step further when the kill came
// after the printer kept a step but before its answer got out; the host
// finishes it from there. In the end the receipt numbers run 1, 2, 3... with
// none twice, and the day's totals are exactly what the host sold.
TEST_F(EndToEnd, KillAtRandomPointsOfReceiptsKeepsTheOpenReceiptAndNeverReusesItsNumber) {
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "100", 1);
    setenv("KORVAN_RETRIES", "1", 1);
    enum class Step { None, Open, Line, Pay, Close };
    // What the host knows; it outlives every emulator process.
    struct Host {
        std::mt19937 plan{20261223};
        std::vector<int> prices; // the receipt's lines, hundredths
        long receipt = 0;        // the open receipt's number (0: none open)
        size_t lines = 0;        // its lines the printer confirmed
        bool paid = false;
        Step inFlight = Step::None; // sent, no answer came
        std::vector<long> closed;   // receipt numbers the printer confirmed closed
        int64_t sold = 0;           // what those receipts add up to
        long midReceipt = 0;        // restarts that found a receipt open
        long oneStepFurther = 0;    // restarts that found the step in flight done
        std::string error;
    } h;
    auto open = [&h]() {
        int64_t t = 0;
        for (size_t i = 0; i < h.lines; ++i) {
            t += h.prices[i];
        }
        return t;
    };
    auto fail = [&h](const std::string &what, const RecoveringHost::Open &o) {
        if (h.error.empty()) {
            h.error = what + " (printer: mode " + std::to_string(o.mode) + ", receipt " +
                      std::to_string(o.receipt) + ", lines " + std::to_string(o.lines) + ")";
        }
    };
    auto closedNow = [&h, &open]() {
        h.closed.push_back(h.receipt);
        h.sold += open();
        h.receipt = 0;
        h.prices.clear();
    };
    // Squares what the host knows with what the printer's status says.
    auto reconcile = [&](const RecoveringHost::Open &o) {
        const long last = h.closed.empty() ? 0 : h.closed.back();
        const Step step = h.inFlight;
        h.inFlight = Step::None;
        h.midReceipt += o.mode == 1 ? 1 : 0;
        if (step == Step::Open && o.mode == 1) {
            if (o.receipt != last + 1 || o.lines != 0) {
                return fail("the opening in flight gave the wrong receipt", o);
            }
            ++h.oneStepFurther;
            h.receipt = o.receipt;
            h.lines = 0;
            h.paid = false;
        } else if (step == Step::Close && o.mode == 0) {
            if (o.receipt != h.receipt) {
                return fail("the closing in flight closed another receipt", o);
            }
            ++h.oneStepFurther;
            closedNow();
            return;
        }
        if (h.receipt == 0) {
            if (o.mode != 0 || o.receipt != last) {
                fail("a receipt the host never had confirmed", o);
            }
            return;
        }
        if (o.mode != 1 || o.receipt != h.receipt) {
            return fail("the open receipt is gone or renumbered", o);
        }
        if (step == Step::Line && o.lines == static_cast<long>(h.lines) + 1) {
            ++h.oneStepFurther;
            h.lines = static_cast<size_t>(o.lines);
        }
        if (step == Step::Pay && o.paid > 0 && !h.paid) {
            ++h.oneStepFurther;
            h.paid = true;
        }
        if (o.lines != static_cast<long>(h.lines) || (o.paid > 0) != h.paid) {
            return fail("the open receipt lost or gained a step", o);
        }
        if (std::llround(o.total * 100) != open() ||
            std::llround(o.paid * 100) != (h.paid ? open() : 0)) {
            return fail("the open receipt's amounts differ", o);
        }
    };
    // Reconciles, then sells until the line fails (the kill) or `stop`.
    auto sell = [&](const std::atomic<bool> &stop) {
        Kasix k;
        if (k.InicirajPort(1) <= 0) {
            return;
        }
        Text rr, ss;
        if (!k.PratiKomandaSoRezultatFlex(u("J"), rr, ss)) {
            return;
        }
        reconcile(RecoveringHost::parseOpen(rr));
        while (h.error.empty()) {
            const long last = h.closed.empty() ? 0 : h.closed.back();
            char want[32];
            if (h.receipt == 0) {
                if (stop) {
                    break;
                }
                if (h.prices.empty()) {
                    for (int n = 1 + static_cast<int>(h.plan() % 4); n > 0; --n) {
                        h.prices.push_back(100 + static_cast<int>(h.plan() % 900));
                    }
                }
                h.inFlight = Step::Open;
                if (!k.PocniSmetka(rr, ss)) {
                    return;
                }
                std::snprintf(want, sizeof want, "%06ld,", last + 1);
                h.receipt = last + 1;
                h.lines = 0;
                h.paid = false;
            } else if (h.lines < h.prices.size()) {
                h.inFlight = Step::Line;
                if (!k.PecatiRed(u("Artikal"), 1, h.prices[h.lines] / 100.0f, 18, rr, ss)) {
                    return;
                }
                std::snprintf(want, sizeof want, "%04zu,", h.lines + 1);
                ++h.lines;
            } else if (!h.paid) {
                h.inFlight = Step::Pay;
                if (!k.PlakanjeNaSmetka(u(""), u(""), rr, ss)) {
                    return;
                }
                std::snprintf(want, sizeof want, "R,");
                h.paid = true;
            } else {
                h.inFlight = Step::Close;
                if (!k.ZatvaranjeNaSmetka(rr, ss)) {
                    return;
                }
                std::snprintf(want, sizeof want, "%06ld,", h.receipt);
                closedNow();
            }
            h.inFlight = Step::None;
            if (a(rr).rfind(want, 0) != 0) {
                h.error = "answer " + a(rr) + " where " + want + " was due";
            }
        }
        k.ZatvoriPort();
    };

    std::mt19937 rng(42);
    const int kCycles = 20;
    for (int cycle = 0; cycle < kCycles && h.error.empty(); ++cycle) {
        start({"--report-ms", "0"});
        std::atomic<bool> stop{false};
        std::thread host([&] { sell(stop); });
        std::this_thread::sleep_for(std::chrono::microseconds(30000 + rng() % 270000));
        emu.kill9();
        host.join();
    }
    ASSERT_EQ(h.error, "");
    // Once more without a kill: the last receipt is finished and the day read.
    start();
    std::atomic<bool> stop{true};
    sell(stop);
    ASSERT_EQ(h.error, "");
    ASSERT_EQ(h.receipt, 0);
    std::printf("%zu receipts, %d kills, %ld found a receipt open, %ld found the step in "
                "flight done\n",
                h.closed.size(), kCycles, h.midReceipt, h.oneStepFurther);
    EXPECT_GE(h.midReceipt, kCycles / 4); // the kills did land inside receipts
    ASSERT_FALSE(h.closed.empty());
    for (size_t i = 0; i < h.closed.size(); ++i) {
        ASSERT_EQ(h.closed[i], static_cast<long>(i + 1)) << "numbers run without gaps or repeats";
    }
    auto s = emu.state();
    EXPECT_EQ(s["receipts"], std::to_string(h.closed.size()));
    EXPECT_EQ(s["last_receipt"], std::to_string(h.closed.size()));
    EXPECT_EQ(s["sales"], "[" + std::to_string(h.sold) + ",0,0]");
    EXPECT_EQ(s["mode"], "closed");
    // No receipt number is on the paper twice.
    const std::string paper = emu.paper();
    for (size_t n = 1; n <= h.closed.size(); ++n) {
        char closing[32];
        std::snprintf(closing, sizeof closing, "SMETKA BR. %06zu", n);
        size_t first = paper.find(closing);
        if (first != std::string::npos) {
            EXPECT_EQ(paper.find(closing, first + 1), std::string::npos) << closing;
        }
    }
}

// Three bytes of line noise that look like the start of a long packet (01,
// a length of 0xFF, a valid number) on the line, with the driver's and the
// library's defaults: the emulator drops the false packet once the line is
// quiet for the gap, so the commands around it are answered within their
// first answer wait, not after time-outs and resends.
TEST_F(EndToEnd, LineNoiseLikeAPacketStartCostsTheCommandsNoTimeOut) {
    for (const char *v : {"KORVAN_ANSWER_TIMEOUT_MS", "KORVAN_RETRIES", "KORVAN_NAK_RETRIES",
                          "KORVAN_OVERALL_LIMIT_MS"}) {
        unsetenv(v);
    }
    const std::string trace = emu.path("trace.txt");
    setenv("KORVAN_TRACE", trace.c_str(), 1);
    start();
    auto noise = [&] {
        const int fd = ::open(emu.link().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const uint8_t bytes[] = {0x01, 0xFF, 0x30};
        ASSERT_EQ(::write(fd, bytes, sizeof bytes), 3);
        ::close(fd);
    };
    auto waitForDropped = [&](long n) {
        for (int i = 0; i < 500 && num("dropped") < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(num("dropped"), n);
    };
    // Right before the status request of the open.
    noise();
    Kasix k;
    ASSERT_GT(k.InicirajPort(1), 0);
    waitForDropped(1);
    // While the line is quiet: gone before the next commands come.
    noise();
    waitForDropped(2);
    ASSERT_TRUE(k.PocniSmetka(r, st)) << a(r);
    ASSERT_TRUE(k.PecatiRed(u("Sok"), 1, 10, 18, r, st)) << a(r);
    // Right before a command, and before each of five in a row.
    for (int i = 0; i < 5; ++i) {
        noise();
        ASSERT_TRUE(k.PecatiRed(u("Voda"), 1, 2, 18, r, st)) << a(r);
    }
    ASSERT_TRUE(k.PlakanjeNaSmetka(u(""), u(""), r, st)) << a(r);
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(r, st)) << a(r);
    EXPECT_EQ(k.ZatvoriPort(), 0);
    EXPECT_EQ(num("dropped"), 7);
    EXPECT_EQ(num("malformed"), 0);
    EXPECT_EQ(num("duplicates"), 0);
    EXPECT_EQ(num("receipts"), 1);
    EXPECT_EQ(emu.state()["sales"], "[2000,0,0]");
    const std::string text = test_support::readFile(trace);
    for (const char *never : {"no answer in time", "sending again", "passed over"}) {
        EXPECT_EQ(text.find(never), std::string::npos) << never << "\n" << text;
    }
}

// A host on the emulator's TCP port that is killed in the middle of an
// exchange (before its command is read, while the printer is busy, with its
// answer unread, in the middle of a packet), again and again: the emulator
// keeps listening, serves the next host and keeps the printer's state. The
// killings are drawn from a fixed seed; the bound is the number of rounds.
TEST(EmulatorOverTcp, HostsKilledMidExchangeNeverStopThePrinterNorLoseItsState) {
    EmulatorProcess emu(EMULATOR_PROGRAM);
    emu.listenOn = "127.0.0.1:0";
    // Some commands keep the printer busy a while: a host is killed then too.
    ASSERT_TRUE(emu.start({"--busy", "25%", "--busy-ms", "100", "--seed", "7"})) << emu.log();
    const std::string address = emu.address();
    ASSERT_EQ(address.rfind("tcp://127.0.0.1:", 0), 0u) << emu.log();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    auto connectToPrinter = [port]() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    auto packet = [](uint8_t seq, const std::string &command) {
        Bytes out;
        korvan::frame::buildRequest(seq, Bytes(command.begin(), command.end()), out);
        return out;
    };
    // One whole exchange as a host does it: the answer's data, or nullopt
    // when the printer did not answer within 3 s (a refused connection
    // included).
    auto exchange = [&](uint8_t seq, const std::string &command) -> std::optional<std::string> {
        const int fd = connectToPrinter();
        if (fd < 0) {
            return std::nullopt;
        }
        const Bytes p = packet(seq, command);
        std::optional<std::string> answer;
        if (::write(fd, p.data(), p.size()) == static_cast<ssize_t>(p.size())) {
            korvan::frame::Deframer d(korvan::frame::Deframer::Expect::Responses);
            std::vector<korvan::frame::Event> ev;
            uint8_t buf[512];
            pollfd pf{fd, POLLIN, 0};
            while (!answer && poll(&pf, 1, 3000) > 0) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                d.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)), ev);
                for (const auto &e : ev) {
                    if (e.kind == korvan::frame::EventKind::Packet && e.response.seq == seq) {
                        answer = std::string(e.response.data.begin(), e.response.data.end());
                    }
                }
            }
        }
        ::close(fd);
        return answer;
    };
    // The next host may find the emulator still busy with a report of the
    // one killed: it tries again, for a few seconds at most.
    auto exchangeSoon = [&](uint8_t seq, const std::string &command) {
        std::optional<std::string> a;
        for (int i = 0; i < 20 && !(a = exchange(seq, command)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return a;
    };
    uint8_t seq = 0x20;
    auto nextSeq = [&seq] {
        seq = seq == 0x7E ? 0x20 : static_cast<uint8_t>(seq + 1);
        return seq;
    };
    ASSERT_TRUE(exchangeSoon(nextSeq(), "01,5823,1")); // a receipt stays open throughout
    const std::string receipt = emu.state().at("open_receipt");

    std::mt19937 rng(4242);
    const char *killedCommands[] = {"1Sok\t\xC0+10.00", "J", "A", "G"};
    long lines = 0; // sale lines executed so far, by the state file
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string command = killedCommands[rng() % 4];
        Bytes bytes = packet(nextSeq(), command);
        const int how = static_cast<int>(rng() % 3);
        if (how == 2) {
            bytes.resize(1 + rng() % (bytes.size() - 1)); // killed in the middle of a packet
        }
        const long executedBefore = std::stol(emu.state().at("executed"));
        const int fd = connectToPrinter();
        ASSERT_GE(fd, 0);
        const pid_t host = fork();
        if (host == 0) {
            // The host sends and never reads: its answer stays unread.
            if (::write(fd, bytes.data(), bytes.size()) < 0) {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        ::close(fd);
        ASSERT_GT(host, 0);
        if (how == 1) {
            // Once the printer took the command: its answer (or busy bytes)
            // on the way to a host that does not read.
            for (int i = 0; i < 300 && std::stol(emu.state().at("executed")) == executedBefore;
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);

        ASSERT_EQ(::kill(emu.pid(), 0), 0) << "the emulator stopped:\n" << emu.log();
        const auto status = exchangeSoon(nextSeq(), "J");
        ASSERT_TRUE(status) << emu.log();
        // The receipt is still open, with every line the killed hosts got in.
        EXPECT_EQ(status->substr(6, 2), ",1") << *status; // mode 1: a sale is open
        EXPECT_EQ(emu.state().at("open_receipt"), receipt);
        const long now = std::stol(emu.state().at("open_lines"));
        EXPECT_GE(now, lines);
        lines = now;
    }
    EXPECT_NE(emu.log().find("client disconnected (Connection reset by peer)"), std::string::npos)
        << emu.log();
    // The last host finishes the receipt: every line that reached the
    // printer is on it, 10.00 each.
    const auto paid = exchangeSoon(nextSeq(), "5\tP+1000.00");
    ASSERT_TRUE(paid);
    char change[32];
    std::snprintf(change, sizeof change, "R,%013.2f", 1000.0 - 10.0 * static_cast<double>(lines));
    EXPECT_EQ(*paid, change);
    ASSERT_TRUE(exchangeSoon(nextSeq(), "8"));
    EXPECT_EQ(emu.state().at("receipts"), "1");
    EXPECT_EQ(emu.state().at("mode"), "closed");
    EXPECT_EQ(emu.stop(), 0);
}

} // namespace
} // namespace emu::test
