// The printer's state machine: commands in, answer data and status bytes out.
#include "fiscal_printer.h"
#include "support/emulator_fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace emu::test {
namespace {

// Status bits as (byte, mask).
struct Bit {
    int byte;
    uint8_t mask;
};
// Bytes count from 0, so kReceiptOpen is bit 3 of the third status byte. No mask here uses 0x80,
// the bit that the first test expects in each byte.
constexpr Bit kSyntax{0, 0x01}, kBadCode{0, 0x02}, kClockNotSet{0, 0x04}, kGeneral{0, 0x20},
    kOverflow{1, 0x01}, kIllegal{1, 0x02}, kStornoOpen{1, 0x08}, kNoPaper{2, 0x01},
    kPaperNearEnd{2, 0x02}, kNoJournal{2, 0x04}, kReceiptOpen{2, 0x08}, kJournalNearEnd{2, 0x10},
    kFmWrite{4, 0x01}, kFmAlmostFull{4, 0x08}, kFmFull{4, 0x10};

bool has(const Status &s, Bit b) {
    return (s[b.byte] & b.mask) != 0;
}

// Each test gets a new fixture. The printer is declared last, so the memory, paper and clock it is
// given are constructed before it and destroyed after it.
class FiscalPrinterTest : public ::testing::Test {
protected:
    MemoryFiscalMemory fm;
    StringPaper paper;
    FixedClock clock;
    PrinterOptions options;
    std::unique_ptr<FiscalPrinter> printer =
        std::make_unique<FiscalPrinter>(fm, paper, clock, options);

    CommandAnswer run(const std::string &cmd) { return printer->execute(bytes(cmd)); }
    // Data "F" is a refusal, and kGeneral must be clear as well. A failed assertion leaves this
    // helper but not the calling test, which goes on with its next command.
    void ok(const std::string &cmd) {
        CommandAnswer a = run(cmd);
        ASSERT_NE(str(a.data), "F") << "refused: " << cmd;
        ASSERT_FALSE(has(a.status, kGeneral)) << cmd;
    }
    // The new printer is built on the same memory, paper and clock before the old one is
    // destroyed, and it is given the current options. Whatever must survive has to be in the
    // memory by the end of the last command, as nothing is saved here.
    void restart() { printer = std::make_unique<FiscalPrinter>(fm, paper, clock, options); }
    // Leaves a closed receipt of 117.75: 45.50 in group А and 60.00 + 12.25 = 72.25 in group Б.
    // Cash of 200.00 gives 82.25 back, so the drawer gains 117.75. Tests that call this rely on
    // sales of {4550, 7225, 0}.
    void sale() {
        ok("01,5823,1");
        ok("1Sok od portokal\t\xC0+45.50");
        ok("1L\xE5\xE1\t\xC1+30.00*2.000");
        ok("1Mleko\n1 litar\t\xC1+12.25");
        ok("5\tP+200.00");
        ok("8");
    }
};

TEST_F(FiscalPrinterTest, EveryStatusByteHasBitSevenSetAndAFreshPrinterShowsOnlyItsFixedFlags) {
    Status s = run("J").status;
    for (uint8_t b : s) {
        EXPECT_EQ(b & 0x80, 0x80);
    }
    EXPECT_TRUE(has(s, kClockNotSet));
    EXPECT_FALSE(has(s, kGeneral));
    EXPECT_FALSE(has(s, kReceiptOpen));
    // The whole byte is compared, so the bits not listed must be clear too.
    EXPECT_EQ(s[5], 0x80 | 0x04 | 0x08 | 0x10 | 0x20);
}

// One row of the flag table. The commands in before must succeed, then command runs once and its
// answer is judged. A flag in neither set nor clear is not checked, so a row names just the flags
// it is about.
struct FlagCase {
    // Also becomes part of the test's name, so it must be unique in the table and hold no spaces
    // or punctuation.
    const char *name;
    std::vector<std::string> before;
    std::string command;
    std::vector<Bit> set;
    std::vector<Bit> clear;
    bool refused;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const FlagCase &c, std::ostream *os) {
    *os << c.name;
}

class PrinterFlags : public FiscalPrinterTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PrinterFlags, CommandRaisesTheFlagsARealPrinterRaises) {
    const FlagCase &c = GetParam();
    for (const auto &b : c.before) {
        ok(b);
    }
    CommandAnswer a = run(c.command);
    for (Bit b : c.set) {
        // The mask is cast to int because a uint8_t would be streamed as a character.
        EXPECT_TRUE(has(a.status, b)) << "byte " << b.byte << " mask " << int(b.mask);
    }
    for (Bit b : c.clear) {
        EXPECT_FALSE(has(a.status, b)) << "byte " << b.byte << " mask " << int(b.mask);
    }
    // Checked both ways: a case not marked as refused fails on "F", and a marked one fails on any
    // other data.
    EXPECT_EQ(str(a.data) == "F", c.refused) << str(a.data);
}

const std::string kOpen = "01,5823,1";
const std::string kLine = "1Sok\t\xC0+10.00";

// Rows pair an input with the kind of refusal it gets: kSyntax where the command's text cannot be
// accepted, kIllegal where the text is fine but the state or the amounts forbid it. HeaderTooLong
// differs, as it raises kOverflow and is still accepted. WithdrawMoreThanDrawer misses by the
// smallest step, 10.01 out of 10.00, and RangeNotADate starts on 31 February.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterFlags,
    ::testing::Values(
        FlagCase{"LineOutsideReceipt", {}, kLine, {kIllegal, kGeneral}, {kReceiptOpen}, true},
        FlagCase{"PaymentOutsideReceipt", {}, "5\tP+1.00", {kIllegal}, {}, true},
        FlagCase{"CloseOutsideReceipt", {}, "8", {kIllegal}, {}, true},
        FlagCase{"UnknownCode", {}, "X", {kBadCode, kGeneral}, {kIllegal}, true},
        FlagCase{"BadTaxGroup", {kOpen}, "1Sok\t\xC5+1.00", {kSyntax, kReceiptOpen}, {}, true},
        FlagCase{"PriceWithMinus", {kOpen}, "1Sok\t\xC0+-1.00", {kSyntax}, {}, true},
        FlagCase{"LineWithoutTab", {kOpen}, "1Sok \xC0+1.00", {kSyntax}, {}, true},
        FlagCase{"ThreeDecimalsInPrice", {kOpen}, "1Sok\t\xC0+1.005", {kSyntax}, {}, true},
        FlagCase{"OpeningWithoutPassword", {}, "01,,1", {kSyntax}, {kReceiptOpen}, true},
        FlagCase{"SaleOpen", {}, kOpen, {kReceiptOpen}, {kStornoOpen, kGeneral}, false},
        FlagCase{"RefundOpen", {}, "U1,5823,1", {kReceiptOpen, kStornoOpen}, {}, false},
        FlagCase{"SecondOpening", {kOpen}, kOpen, {kIllegal, kReceiptOpen}, {}, true},
        FlagCase{"RefundCloseOnSale", {kOpen}, "V", {kIllegal}, {}, true},
        FlagCase{"SaleCloseOnRefund", {"U1,5823,1"}, "8", {kIllegal, kStornoOpen}, {}, true},
        FlagCase{"CloseBeforePayment", {kOpen, kLine}, "8", {kIllegal}, {}, true},
        FlagCase{"LineAfterPayment", {kOpen, kLine, "5\tP+5.00"}, kLine, {kIllegal}, {}, true},
        FlagCase{"CardOverpays", {kOpen, kLine}, "5\tN+11.00", {kIllegal}, {}, true},
        FlagCase{"RefundBeyondDrawer", {"F5.00", "U1,5823,1", kLine}, "5\t", {kIllegal}, {}, true},
        FlagCase{
            "RefundOverpaid", {"F50.00", "U1,5823,1", kLine}, "5\tP+11.00", {kIllegal}, {}, true},
        FlagCase{"UnknownPaymentMethod", {kOpen, kLine}, "5\tZ+1.00", {kSyntax}, {}, true},
        FlagCase{"ZInsideReceipt", {kOpen}, "E1", {kIllegal}, {}, true},
        FlagCase{"ReportKind", {}, "E3", {kSyntax}, {}, true},
        FlagCase{"HeaderLineSeven", {}, "+6TEXT", {kSyntax}, {}, true},
        FlagCase{"HeaderInsideReceipt", {kOpen}, "+0TEXT", {kIllegal}, {}, true},
        FlagCase{"HeaderTooLong", {}, "+0" + std::string(50, 'X'), {kOverflow}, {}, false},
        FlagCase{"WithdrawMoreThanDrawer", {"F10.00"}, "F-10.01", {kIllegal}, {}, true},
        FlagCase{"CashInsideReceipt", {kOpen}, "F10.00", {kIllegal}, {}, true},
        FlagCase{"ClockSet", {}, "=05-03-27 14:30", {}, {kClockNotSet, kGeneral}, false},
        FlagCase{"ClockBadMonth", {}, "=05-13-27 14:30", {kSyntax, kClockNotSet}, {}, true},
        FlagCase{"ClockBadHour", {}, "=05-03-27 24:00", {kSyntax}, {}, true},
        FlagCase{"ClockNoMinutes", {}, "=05-03-27 14:", {kSyntax}, {}, true},
        FlagCase{"ClockInsideReceipt", {kOpen}, "=05-03-27 14:30", {kIllegal}, {}, true},
        FlagCase{"RangeReversed", {}, "O311226,011226", {kSyntax}, {}, true},
        FlagCase{"RangeNotADate", {}, "^310226,010326", {kSyntax}, {}, true},
        FlagCase{"NumbersNotDigits", {}, "_00a1,0002", {kSyntax}, {}, true},
        FlagCase{"TotalsBadSelector", {}, "s011226,5,311226", {kSyntax}, {}, true},
        FlagCase{"DayTotalsWithData", {}, "Ax", {kSyntax}, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// One CommandAnswer reused for every command (data, status and working time left from
// the one before) ends as a fresh one does, command by command.
TEST_F(FiscalPrinterTest, AReusedAnswerEndsAsAFreshOne) {
    MemoryFiscalMemory fm2;
    StringPaper paper2;
    // The twin has its own memory and paper, so the two printers cannot affect each other, but it
    // shares the clock so that both see the same time.
    FiscalPrinter twin(fm2, paper2, clock, options);
    CommandAnswer reused;
    // Neighbouring commands differ in outcome and answer length, so leftovers would show. "A"
    // after the refused "X" or after the report "E2" must not keep the old flags or working time;
    // "A" is repeated for that reason.
    const char *commands[] = {"A",  "X",           "J", "A1", "01,5823,1", "1Sok\t\xC0+45.50",
                              "A",  "5\tP+100.00", "8", "A",  "E2",        "A",
                              "E0", "A",           "J"};
    for (const char *c : commands) {
        CommandAnswer fresh = run(c);
        twin.execute(bytes(c), reused);
        EXPECT_EQ(reused.data, fresh.data) << c;
        EXPECT_EQ(reused.status, fresh.status) << c;
        EXPECT_EQ(reused.workMs, fresh.workMs) << c;
    }
}

TEST_F(FiscalPrinterTest, StatusRequestReportsTheOutcomeOfThePreviousCommand) {
    run("X");
    CommandAnswer j = run("J");
    // The test reads the first six bytes by index, so it must stop here if the answer is shorter.
    ASSERT_GE(j.data.size(), 6u);
    EXPECT_TRUE((j.data[0] & 0x02) != 0);
    // The status request does not clear the flag of the refused command before it; the successful
    // "A" below does.
    EXPECT_TRUE(has(j.status, kBadCode));
    ok("A");
    j = run("J");
    EXPECT_EQ(j.data[0] & 0x02, 0);
    // The first six data bytes must equal the status bytes sent with the same answer.
    EXPECT_EQ(Status(std::array{j.data[0], j.data[1], j.data[2], j.data[3], j.data[4], j.data[5]}),
              j.status);
}

TEST_F(FiscalPrinterTest, StatusAnswerCarriesTheOpenReceipt) {
    ok(kOpen);
    ok("1Sok\t\xC0+10.00*3.000");
    ok("5\tP+5.00");
    // Skips the six raw status bytes; the rest is text. The last two fields are the total, 3 x
    // 10.00 = 30.00, and the 5.00 paid so far.
    std::string rest = str(run("J").data).substr(6);
    EXPECT_EQ(rest, ",1,000001,0001,0000000030.00,0000000005.00");
}

TEST_F(FiscalPrinterTest, PaperStatesRaiseTheirFlagsAndNoPaperStopsPrinting) {
    printer->setPaper(PaperState::NearEnd, PaperState::NearEnd);
    CommandAnswer a = run(kOpen);
    EXPECT_TRUE(has(a.status, kPaperNearEnd));
    EXPECT_TRUE(has(a.status, kJournalNearEnd));
    EXPECT_EQ(str(a.data), "000001,0001");
    ok("1Sok\t\xC0+1.00");
    printer->setPaper(PaperState::Out, PaperState::Out);
    a = run("1Sok\t\xC0+1.00");
    EXPECT_EQ(str(a.data), "F");
    EXPECT_TRUE(has(a.status, kNoPaper));
    EXPECT_TRUE(has(a.status, kNoJournal));
    EXPECT_TRUE(has(a.status, kGeneral));
    // The line refused for lack of paper must not be registered, or the receipt would hold a line
    // that was never printed.
    EXPECT_EQ(printer->openLines(), 1u);
    // Reading needs no paper.
    EXPECT_NE(str(run("A").data), "F");
    printer->setPaper(PaperState::Ok, PaperState::Ok);
    // The receipt stayed open while the paper was out, so it goes on with its second line.
    ok("1Sok\t\xC0+1.00");
    EXPECT_EQ(printer->openLines(), 2u);
}

TEST_F(FiscalPrinterTest, WholeSaleGoesIntoTheDayTotalsAndOnPaper) {
    ok("+0PRODAVNICA \xCC\xC0\xCA");
    ok("+1Skopje");
    CommandAnswer a = run(kOpen);
    EXPECT_EQ(str(a.data), "000001,0001");
    a = run("1Sok od portokal\t\xC0+45.50");
    // The answer gives the line's number and the running total, not the line's own amount. The
    // next lines bring the total to 45.50 + 60.00 = 105.50, then to 117.75.
    EXPECT_EQ(str(a.data), "0001,0000000045.50");
    a = run("1\xCB\xE5\xE1\t\xC1+30.00*2.000");
    EXPECT_EQ(str(a.data), "0002,0000000105.50");
    // The "@" before the group letter is accepted, and the line still counts in group Б. The line
    // feed splits the name over two printed lines.
    a = run("1Mleko\n1 litar\t@\xC1+12.25");
    EXPECT_EQ(str(a.data), "0003,0000000117.75");
    a = run("5Hvala\n\tN+17.75");
    // "D" carries what is still to pay: 117.75 less 17.75 by card leaves 100.00.
    EXPECT_EQ(str(a.data), "D,0000000100.00");
    a = run("5\tP+200.00");
    // "R" carries the change: 200.00 in cash against the remaining 100.00.
    EXPECT_EQ(str(a.data), "R,0000000100.00");
    a = run("8");
    EXPECT_EQ(str(a.data), "000001,0001");
    EXPECT_EQ(printer->mode(), Mode::Closed);
    const Ram &r = printer->ram();
    // Group Б holds 60.00 + 12.25 = 72.25; how the receipt was paid does not affect the group
    // totals.
    EXPECT_EQ(r.day.sales, (GroupTotals{4550, 7225, 0}));
    EXPECT_EQ(r.day.receipts, 1u);
    EXPECT_EQ(r.drawer, 10000); // 200 cash in, 100 back
    EXPECT_EQ(r.lastReceipt, 1u);
    // Searched one by one, so neither the order nor the column layout on paper is fixed by this
    // test. The Cyrillic strings are UTF-8 here, although the commands carried code page bytes.
    for (const char *want : {"PRODAVNICA МАК",
                             "Skopje",
                             "FISKALNA SMETKA",
                             "Sok od portokal",
                             "45.50 А",
                             "Леб\n  2.000 x 30.00",
                             "60.00 Б",
                             "Mleko",
                             "1 litar",
                             "12.25 Б",
                             "VKUPNO",
                             "117.75",
                             "KARTICKA",
                             "17.75",
                             "GOTOVINA",
                             "200.00",
                             "VRATENO",
                             "100.00",
                             "Hvala",
                             "SMETKA BR. 000001",
                             "22-12-26 10:00:00"}) {
        EXPECT_NE(paper.text.find(want), std::string::npos) << want << "\n" << paper.text;
    }
    // "A": total, А, Б at positions 1, 15, 29.
    std::string t = str(run("A").data);
    // Each amount takes 13 characters and a separator, so the fields start 14 apart.
    EXPECT_EQ(t.substr(0, 13), "0000000117.75");
    EXPECT_EQ(t.substr(14, 13), "0000000045.50");
    EXPECT_EQ(t.substr(28, 13), "0000000072.25");
    EXPECT_EQ(t.substr(42, 13), "0000000000.00");
}

TEST_F(FiscalPrinterTest, RefundGoesIntoTheStornoTotalsAndPaysOutOfTheDrawer) {
    // The refund of 47.50 is paid from the drawer, so the drawer must hold enough first; otherwise
    // the payment below would be refused.
    ok("F100.00");
    ok("U1,5823,1");
    ok("1Vraten sok\t\xC0+45.50");
    ok("1Kesa\t\xC2+2.00");
    // A payment with nothing after the tab settles the whole remaining sum in cash.
    ok("5\t");
    CommandAnswer a = run("V");
    EXPECT_EQ(str(a.data), "000001,0001");
    const Ram &r = printer->ram();
    EXPECT_EQ(r.day.storno, (GroupTotals{4550, 0, 200}));
    // A refund has its own totals and is not taken off the sales.
    EXPECT_EQ(r.day.sales, (GroupTotals{0, 0, 0}));
    EXPECT_EQ(r.day.stornoReceipts, 1u);
    EXPECT_EQ(r.drawer, 10000 - 4750);
    EXPECT_NE(paper.text.find("STORNO SMETKA"), std::string::npos);
    EXPECT_NE(paper.text.find("2.00 В"), std::string::npos);
}

struct AmountCase {
    std::string line;
    // In hundredths, so 4550 is 45.50.
    Money amount;
};

void PrintTo(const AmountCase &c, std::ostream *os) {
    *os << c.line << " -> " << c.amount;
}

class LineAmounts : public FiscalPrinterTest, public ::testing::WithParamInterface<AmountCase> {};

// Price in hundredths times quantity in thousandths is divided by 1000 and rounded once. For
// .01*2.500 that is 2500 / 1000 = 2.5, which gives 3, while 2.499 gives 2. For 3.00*.333 it is
// 99.9, which gives 100.
TEST_P(LineAmounts, PriceTimesQuantityRoundsHalfAwayFromZero) {
    ok(kOpen);
    ok(GetParam().line);
    EXPECT_EQ(printer->openTotal(), GetParam().amount);
}

// Besides rounding, the rows cover the short forms: a price with no digit before the point, whole
// numbers for both factors ("12*2" is 24.00), a zero price and an empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, LineAmounts,
    ::testing::Values(AmountCase{"1A\t\xC0+45.50", 4550}, AmountCase{"1A\t\xC0+.50", 50},
                      AmountCase{"1A\t\xC0+.01*2.500", 3}, AmountCase{"1A\t\xC0+.01*2.499", 2},
                      AmountCase{"1A\t\xC0+3.00*.333", 100}, AmountCase{"1A\t\xC0+12*2", 2400},
                      AmountCase{"1A\t\xC0+0.00", 0}, AmountCase{"1\t\xC1+1.00", 100}));

TEST_F(FiscalPrinterTest, AmountBeyondTheRegisterRaisesOverflowAndRegistersNothing) {
    ok(kOpen);
    // The amount, then the quantity, one past the printer's field.
    for (const char *line : {"1A\t\xC0+999999999.00*2.000", "1A\t\xC0+.01*100000.000"}) {
        CommandAnswer a = run(line);
        EXPECT_EQ(str(a.data), "F") << line;
        EXPECT_TRUE(has(a.status, kOverflow)) << line;
        EXPECT_EQ(printer->openLines(), 0u) << line;
    }
    // The largest accepted quantity: 0.01 x 99999.999 rounds to 1000.00. The line gets number
    // 0001, so the two refused ones used up no number.
    EXPECT_EQ(str(run("1A\t\xC0+.01*99999.999").data), "0001,0000001000.00");
}

TEST_F(FiscalPrinterTest, DailyClosureCommitsTotalsZeroesTheDayAndNumbersClosures) {
    sale();
    ok("F50.00");
    // The closure is stamped with the printer's set time, which the check on c.time below relies
    // on.
    ok("=22-12-26 18:00");
    CommandAnswer x = run("E2");
    // The fields are the number the next closure will get, the total, and the three groups; the
    // cash put in by F50.00 is not part of them.
    EXPECT_EQ(str(x.data), "0001,0000000117.75,0000000045.50,0000000072.25,0000000000.00");
    EXPECT_GT(x.workMs, 0);
    // The X report reads the day without closing it, so nothing may reach the fiscal memory yet.
    EXPECT_TRUE(fm.closures.empty());
    CommandAnswer z = run("E1");
    // Z must report what X has just shown; a difference would mean that X changed the day.
    EXPECT_EQ(str(z.data), str(x.data));
    ASSERT_EQ(fm.closures.size(), 1u);
    const Closure &c = fm.closures[0];
    EXPECT_EQ(c.number, 1u);
    EXPECT_EQ(c.time, toSeconds(DateTime{2026, 12, 22, 18, 0, 0}));
    EXPECT_EQ(c.totals.sales, (GroupTotals{4550, 7225, 0}));
    EXPECT_EQ(c.totals.receipts, 1u);
    EXPECT_EQ(c.totals.cashIn, 5000);
    EXPECT_EQ(printer->ram().day, DayTotals{});
    EXPECT_EQ(str(run("A").data).substr(0, 13), "0000000000.00");
    // A day without sales can be closed too, and it takes the next number.
    EXPECT_EQ(str(run("E1").data).substr(0, 4), "0002");
    EXPECT_EQ(fm.closures.size(), 2u);
    EXPECT_NE(paper.text.find("DNEVEN IZVESTAJ Z"), std::string::npos);
    EXPECT_NE(paper.text.find("DNEVEN IZVESTAJ X"), std::string::npos);
}

TEST_F(FiscalPrinterTest, FailedClosureWriteKeepsTheDayAndRaisesTheWriteError) {
    sale();
    fm.failCommits = true;
    CommandAnswer z = run("E1");
    EXPECT_EQ(str(z.data), "F");
    EXPECT_TRUE(has(z.status, kFmWrite));
    // The day's totals may be cleared only once the closure is stored; clearing them first would
    // lose the day when the write fails.
    EXPECT_EQ(printer->ram().day.receipts, 1u);
}

TEST_F(FiscalPrinterTest, FullFiscalMemoryRefusesTheClosure) {
    options.fiscalCapacity = 40;
    // The printer was built with the old capacity, so it must be built again for the new one to
    // count.
    restart();
    EXPECT_FALSE(has(run("A").status, kFmAlmostFull));
    ok("E1");
    // With room for 40 closures the warning is off at 40 free records and on at 39, after the
    // first closure.
    EXPECT_TRUE(has(run("A").status, kFmAlmostFull));
    EXPECT_FALSE(has(run("A").status, kFmFull));
    // 1 + 39 closures fill all 40 records. Each must succeed with the warning on, so a memory that
    // is nearly full still closes days.
    for (int i = 0; i < 39; ++i) {
        ok("E1");
    }
    CommandAnswer a = run("E1");
    EXPECT_EQ(str(a.data), "F");
    EXPECT_TRUE(has(a.status, kFmFull));
    // The refused closure must not be stored as a 41st record.
    EXPECT_EQ(fm.closures.size(), 40u);
}

TEST_F(FiscalPrinterTest, FiscalMemoryReadsByDatesAndByNumbers) {
    // Three days, one closure each: 22, 23 and 24 December.
    for (int day = 22; day <= 24; ++day) {
        // The clock has to move forward before each day's closure, as the date reads find closures
        // by their time and the clock may not go back behind the last one.
        ok("=" + std::to_string(day) + "-12-26 20:00");
        ok(kOpen);
        // The day number doubles as the price, so a sum tells which days were included.
        ok("1A\t\xC0+" + std::to_string(day) + ".00");
        ok("1B\t\xC1+1.00");
        ok("5\t");
        ok("8");
        ok("U1,5823,1");
        ok("1A\t\xC0+1.00");
        ok("5\t");
        ok("V");
        ok("E1");
    }
    // Both dates are included: 22.00 + 23.00 = 45.00 in group А and 2 x 1.00 in group Б.
    std::string s = str(run("s221226,4,231226").data);
    EXPECT_EQ(s.substr(0, 13), "0000000045.00");
    EXPECT_EQ(s.substr(14, 13), "0000000002.00");
    // This selector sums the refunds: 1.00 on each of two days in group А and none in group Б.
    s = str(run("s231226,11,241226").data);
    EXPECT_EQ(s.substr(0, 13), "0000000002.00");
    EXPECT_EQ(s.substr(14, 13), "0000000000.00");
    s = str(run("s011226,14,311226").data);
    // A count is printed as 13 digits without a point. Three days with one sale and one refund
    // each give 6 receipts.
    EXPECT_EQ(s.substr(0, 13), "0000000000006");
    // A range without closures answers zero; it is not refused.
    EXPECT_EQ(str(run("s011126,14,301126").data).substr(0, 13), "0000000000000");
    // The answer to a printed report counts the closures found: here those of the 23rd and the
    // 24th.
    EXPECT_EQ(str(run("O231226,241226").data), "P,0002");
    EXPECT_EQ(str(run("_0002,0003").data), "P,0002");
    EXPECT_EQ(str(run("I0001,0001").data), "P,0001");
    EXPECT_EQ(str(run("^011126,301126").data), "P,0000");
    EXPECT_NE(paper.text.find("DETALEN IZVESTAJ OD FISK. MEMORIJA"), std::string::npos);
    EXPECT_NE(paper.text.find("ZAPIS 0001"), std::string::npos);
    EXPECT_NE(paper.text.find("NEMA ZAPISI"), std::string::npos);
    // Never before the last fiscal record.
    CommandAnswer back = run("=23-12-26 10:00");
    EXPECT_TRUE(has(back.status, kIllegal));
}

TEST_F(FiscalPrinterTest, ClockRunsFromTheSetTime) {
    EXPECT_EQ(str(run(">").data), "22-12-26 10:00:00");
    // Seconds that are left out become 00, and the space before the hour comes back as a zero.
    CommandAnswer a = run("=05-03-27  9:30");
    EXPECT_EQ(str(a.data), "05-03-27 09:30:00");
    clock.t += 75;
    // Setting the time does not touch clock.t. The time read is the set time plus what clock.t has
    // moved since: 09:30:00 plus 75 seconds.
    EXPECT_EQ(str(run(">").data), "05-03-27 09:31:15");
    ok("=05-03-27 14:30:15");
    EXPECT_EQ(str(run(">").data), "05-03-27 14:30:15");
}

TEST_F(FiscalPrinterTest, WorkingMemoryAndTheOpenReceiptSurviveARestart) {
    ok("+2Ul. Makedonija 1");
    ok("=22-12-26 12:00");
    sale();
    ok(kOpen);
    ok(kLine);
    ok("1Leb\n\xE1\xE5\xEB\t\xC1+30.00*2.000");
    ok("5\tN+15.00");
    // A copy is needed, since restart() destroys the printer that holds the original.
    const OpenReceipt open = printer->receipt();
    // The clock moves on between the last command and the new printer, so 12:00:00 must read
    // 12:01:00 after the restart.
    clock.t += 60;
    restart();
    EXPECT_EQ(printer->ram().day.sales, (GroupTotals{4550, 7225, 0}));
    EXPECT_EQ(printer->ram().header[2], "Ul. Makedonija 1");
    EXPECT_FALSE(has(run("J").status, kClockNotSet));
    EXPECT_EQ(str(run(">").data), "22-12-26 12:01:00");
    // The receipt goes on where it was, under its number.
    EXPECT_EQ(printer->receipt(), open);
    // The total is 10.00 + 2 x 30.00 = 70.00, with 15.00 already paid by card.
    EXPECT_EQ(str(run("J").data).substr(6), ",1,000002,0002,0000000070.00,0000000015.00");
    EXPECT_TRUE(has(run(kOpen).status, kIllegal));
    // The remaining 55.00 is settled in cash exactly, so the change is zero.
    EXPECT_EQ(str(run("5\t").data), "R,0000000000.00");
    EXPECT_EQ(str(run("8").data), "000002,0002");
    EXPECT_EQ(printer->ram().day.sales, (GroupTotals{4550 + 1000, 7225 + 6000, 0}));
    EXPECT_EQ(printer->ram().drawer, 11775 + 5500); // cash in both receipts
    // The receipt is closed now, so this second restart must not bring it back, yet the numbering
    // must go on at 3.
    restart();
    EXPECT_EQ(printer->mode(), Mode::Closed);
    EXPECT_EQ(str(run(kOpen).data), "000003,0003");
}

// One row of the write table; the commands in before must succeed and may commit on their own.
struct WriteCase {
    const char *name;
    std::vector<std::string> before;
    std::string command;
    // False also covers a refused command, since that leaves the state alone.
    bool changesState;
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

class MemoryWrites : public FiscalPrinterTest, public ::testing::WithParamInterface<WriteCase> {};

// A command that changes the state is one transaction; one that changes
// nothing writes nothing. When the transaction fails the command is undone
// (state and paper as before it), refused with the write error, and works
// once the memory can be written again.
TEST_P(MemoryWrites, OneTransactionPerChangeAndAFailedOneUndoesTheCommand) {
    const WriteCase &c = GetParam();
    for (const auto &b : c.before) {
        ok(b);
    }
    // These are copies taken after the preparing commands, whose own commits must not count
    // against the command under test.
    const SavedMemory saved = fm.saved;
    const Ram ram = printer->ram();
    const OpenReceipt receipt = printer->receipt();
    const size_t closures = fm.closures.size();
    const std::string printed = paper.text;
    const size_t commits = fm.stateCommits;

    fm.failCommits = true;
    CommandAnswer failed = run(c.command);
    // Checked for both kinds of command: a failed write may change neither the stored state nor
    // the printer's own.
    EXPECT_EQ(fm.saved, saved);
    EXPECT_EQ(printer->ram(), ram);
    EXPECT_EQ(printer->receipt(), receipt);
    EXPECT_EQ(fm.closures.size(), closures);
    if (c.changesState) {
        EXPECT_EQ(str(failed.data), "F");
        EXPECT_TRUE(has(failed.status, kFmWrite));
        EXPECT_TRUE(has(failed.status, Bit{4, 0x20}));
        // Text from an undone command must not stay on paper, or the retry would print it twice.
        EXPECT_EQ(paper.text, printed);
    } else {
        // A command with nothing to write must not notice that the memory is failing.
        EXPECT_FALSE(has(failed.status, kFmWrite));
    }

    fm.failCommits = false;
    // The same command on the same printer shows that the undo was complete. Had a failed "Open"
    // left its receipt open, this second try would be refused.
    CommandAnswer done = run(c.command);
    EXPECT_FALSE(has(done.status, kFmWrite));
    // Exactly one commit for a change: two would leave a moment when only half of it is stored.
    EXPECT_EQ(fm.stateCommits, commits + (c.changesState ? 1 : 0));
    if (c.changesState) {
        EXPECT_NE(str(done.data), "F");
        // What is in memory is what the printer works with.
        EXPECT_EQ(fm.saved.ram, printer->ram());
        EXPECT_EQ(fm.saved.receipt, printer->receipt());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemoryWrites,
    ::testing::Values(WriteCase{"Open", {}, kOpen, true}, WriteCase{"Line", {kOpen}, kLine, true},
                      WriteCase{"SecondLine", {kOpen, kLine}, "1B\t\xC1+2.00*3.000", true},
                      WriteCase{"Payment", {kOpen, kLine}, "5\tN+4.00", true},
                      WriteCase{"Close", {kOpen, kLine, "5\t"}, "8", true},
                      WriteCase{"CancelEmpty", {kOpen}, "8", true},
                      WriteCase{"RefundClose", {"F50.00", "U1,5823,1", kLine, "5\t"}, "V", true},
                      WriteCase{"CashEntry", {}, "F25.00", true},
                      WriteCase{"Header", {}, "+3Skopje", true},
                      WriteCase{"Clock", {}, "=22-12-26 18:00", true},
                      WriteCase{"DailyClosure", {kOpen, kLine, "5\t", "8"}, "E1", true},
                      WriteCase{"ZeroCashEntry", {}, "F0", false},
                      WriteCase{"XReport", {kOpen, kLine, "5\t", "8"}, "E2", false},
                      WriteCase{"DayTotals", {kOpen}, "A", false},
                      WriteCase{"Refused", {kOpen}, "E1", false},
                      WriteCase{"Diagnostic", {}, "G", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FiscalPrinterTest, OperatorPasswordIsCheckedWhenConfigured) {
    options.operatorPassword = "1234";
    // The password is an option, so it takes a new printer to apply it.
    restart();
    // The command has the right form but the wrong password, so the refusal is kIllegal. The other
    // tests set no password, and there the same opening is accepted.
    EXPECT_TRUE(has(run(kOpen).status, kIllegal));
    ok("01,1234,1");
}

} // namespace
} // namespace emu::test
