// The typed native layer against the serial library's test double: the
// command bytes it sends (the same builders as the automation class), the
// values it refuses before sending, and its decoding of the printer's answers.
#include "fixture.h"
#include "kasix/printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kasix::CivilDate;
using kasix::DateTime;
using kasix::Money;
using kasix::Outcome;
using kasix::Payment;
using kasix::PaymentWay;
using kasix::Printer;
using kasix::Quantity;
using kasix::ReceiptKind;
using kasix::SaleLine;
using kasix::TaxGroup;
using kasix_test::Double;
using kasix_test::FixedClock;

Money money(const char *t) {
    return *Money::parse(t);
}
Quantity quantity(const char *t) {
    return *Quantity::parse(t);
}

const std::string kStatusOk("\x80\x80\x80\x80\x80\x80", 6);

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvan.found());
        korvan.reset();
        korvan.setInitResult(5);
        ASSERT_TRUE(
            p.open(kasix::PortSettings{"/dev/ttyFISCAL", {{"KORVAN_BAUD", "19200"}}}).completed());
        korvan.reset();
    }
    // The printer's answer to the next command.
    void answer(const std::string &data, const std::string &status = kStatusOk) {
        korvan.answer(0, data + std::string(1, '\0'), status + std::string(1, '\0'));
    }

    FixedClock clock{10};
    Double korvan;
    Printer p{kasix::DriverSettings{}, nullptr, &clock};
};

TEST_F(PrinterTest, OpensWithTheExplicitSettingsBlock) {
    korvan.reset();
    korvan.setInitResult(9);
    const kasix::SerialCode code =
        p.open(kasix::PortSettings{"tcp://10.0.0.5:4001", {{"KORVAN_RETRIES", "1"}}});
    EXPECT_TRUE(code.completed());
    EXPECT_EQ(code.function, "InitCommWithSettings");
    const auto calls = korvan.calls();
    // The open port is closed first, then the block goes to the library.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, KD_CLOSE);
    EXPECT_EQ(calls[1].kind, KD_INIT_SETTINGS);
    EXPECT_EQ(calls[1].command, "KORVAN_PORT=tcp://10.0.0.5:4001\nKORVAN_RETRIES=1\n");
    EXPECT_TRUE(p.isOpen());

    korvan.setInitResult(-22);
    EXPECT_EQ(p.open(kasix::PortSettings{"/dev/ttyS0", {}}).name, "KORVAN_E_PORT_BUSY");
    EXPECT_FALSE(p.isOpen());
    const auto r = p.status();
    EXPECT_EQ(r.outcome, Outcome::NotOpen);
    EXPECT_TRUE(korvan.commands().empty());
}

TEST_F(PrinterTest, AmountsReachTheCommandExactly) {
    // Each one a 32-bit float cannot carry to the cent.
    const struct {
        const char *price, *qty;
        std::string command;
    } cases[] = {
        {"150000.01", "1", "1Sok\t\xC0+150000.01"},
        {"1234567.89", "1", "1Sok\t\xC0+1234567.89"},
        {"99999999.99", "1", "1Sok\t\xC0+99999999.99"},
        {"999999999.99", "1", "1Sok\t\xC0+999999999.99"},
        {"0.5", "2", "1Sok\t\xC0+.50*2.000"},
        {"0", "1.5", "1Sok\t\xC0+.00*1.500"},
        {"16777217", "0.001", "1Sok\t\xC0+16777217.00*.001"},
        {"0.01", "99999.999", "1Sok\t\xC0+.01*99999.999"},
    };
    for (const auto &c : cases) {
        answer("0001,0000000000.00");
        SaleLine line{"Sok", quantity(c.qty), money(c.price), TaxGroup::A, false};
        EXPECT_TRUE(p.sell(line).ok()) << c.price;
    }
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        expected.push_back(c.command);
    }
    EXPECT_EQ(korvan.commands(), expected);
}

TEST_F(PrinterTest, TheSameFieldsAsTheAutomationClass) {
    // A line and a payment the float members carry exactly give the same
    // bytes through both roads.
    kasix::Kasix k{&clock, nullptr};
    korvan.setInitResult(7);
    ASSERT_EQ(k.InicirajPort(1), 7);
    kasix::Text r, s;
    ASSERT_TRUE(k.PecatiRedMK(u"Sok od portokal 1 litar", 2, 45.5f, 18, r, s));
    ASSERT_TRUE(k.PlakanjeNaSmetkaSoNacin(u"  Hvala", u"Dovidenje", u"N", 91.0f, r, s));
    ASSERT_TRUE(k.PecatiRed(u"Leb", 1, 0.5f, 5, r, s));
    ASSERT_TRUE(k.VnesPari(-5.0f, r, s));
    ASSERT_TRUE(k.PostNaslovSka(u"  Prodavnica  ", 2, r, s));
    ASSERT_TRUE(k.PocniStornoSmetka(r, s));
    const std::vector<std::string> automation = korvan.commands();
    korvan.reset();

    p.sell({"Sok od portokal 1 litar", Quantity::fromUnits(2), money("45.5"), TaxGroup::A, true});
    p.pay({PaymentWay::Card, money("91"), "  Hvala", "Dovidenje"});
    p.sell({"Leb", Quantity::fromUnits(1), money("0.5"), TaxGroup::B, false});
    p.cash(money("-5"));
    p.setHeaderLine(2, "  Prodavnica  ");
    p.openReceipt(ReceiptKind::Refund);
    EXPECT_EQ(korvan.commands(), automation);
}

TEST_F(PrinterTest, ValuesTheFieldsCannotHoldAreRefusedBeforeSending) {
    const std::string tooLong(26, 'x');
    const struct {
        SaleLine line;
        const char *field;
    } lines[] = {
        {{"Sok", quantity("1"), money("1000000000.00"), TaxGroup::A, false}, "price"},
        {{"Sok", quantity("1"), money("-0.01"), TaxGroup::A, false}, "price"},
        {{"Sok", quantity("0"), money("1"), TaxGroup::A, false}, "quantity"},
        {{"Sok", quantity("-1"), money("1"), TaxGroup::A, false}, "quantity"},
        {{"Sok", quantity("100000"), money("1"), TaxGroup::A, false}, "quantity"},
        {{"Sok", quantity("2"), money("500000000.00"), TaxGroup::A, false}, "quantity"},
        {{"Sok\tsok", quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{"Sok\nsok", quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{std::string("So\0k", 4), quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{"Sok \xE4\xB8\xAD", quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{"Sok \xF0\x9F\x98\x80", quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{"Sok \xFF", quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        // two lines of 25 hold it; more does not fit
        {{tooLong + " " + tooLong, quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{std::string(51, 'x'), quantity("1"), money("1"), TaxGroup::A, false}, "text"},
        {{std::string(45, 'x'), quantity("2"), money("1"), TaxGroup::A, false}, "text"},
    };
    for (const auto &c : lines) {
        const auto r = p.sell(c.line);
        EXPECT_EQ(r.outcome, Outcome::Invalid) << c.line.text;
        EXPECT_EQ(r.field, c.field) << c.line.text;
        EXPECT_FALSE(r.problem.empty());
    }
    const struct {
        Payment payment;
        const char *field;
    } payments[] = {
        {{PaymentWay::Card, money("0"), "", ""}, "amount"},
        {{PaymentWay::Cash, money("-1"), "", ""}, "amount"},
        {{PaymentWay::Cash, money("1000000000"), "", ""}, "amount"},
        {{PaymentWay::Cash, std::nullopt, tooLong, ""}, "message1"},
        {{PaymentWay::Cash, std::nullopt, "", "a\rb"}, "message2"},
    };
    for (const auto &c : payments) {
        const auto r = p.pay(c.payment);
        EXPECT_EQ(r.outcome, Outcome::Invalid) << c.field;
        EXPECT_EQ(r.field, c.field);
    }
    EXPECT_EQ(p.cash(money("-1000000000")).field, "amount");
    EXPECT_EQ(p.setHeaderLine(7, "x").field, "line");
    EXPECT_EQ(p.setHeaderLine(1, std::string(37, 'x')).field, "text");
    EXPECT_EQ(p.setClock({{2026, 2, 29}, 10, 0, 0}).field, "date");
    EXPECT_EQ(p.setClock({{2028, 2, 29}, 24, 0, 0}).field, "time");
    EXPECT_EQ(p.memoryReport({true, false, {}, {}, 0, 10000}).field, "to");
    EXPECT_EQ(p.memoryReport({true, false, {}, {}, 20, 10}).field, "to");
    EXPECT_EQ(p.memoryTotals({2026, 13, 1}, {2026, 1, 1}).field, "from");
    EXPECT_EQ(p.raw("").outcome, Outcome::Invalid);
    EXPECT_EQ(p.raw("J\x01").outcome, Outcome::Invalid);
    EXPECT_EQ(p.raw(std::string(221, 'J')).outcome, Outcome::Invalid);
    EXPECT_TRUE(korvan.calls().empty());

    // The bounds themselves are taken.
    answer("0001,0999999999.99");
    EXPECT_TRUE(p.sell({std::string(24, 'x') + " " + std::string(25, 'y'), quantity("1"),
                        money("999999999.99"), TaxGroup::V, false})
                    .ok());
    answer("P,0999999999.99,0999999999.99,0000000000.00");
    EXPECT_TRUE(p.cash(money("999999999.99")).ok());
    answer("P");
    EXPECT_TRUE(p.setHeaderLine(6, std::string(36, 'x')).ok());
}

TEST_F(PrinterTest, AnswersAreDecodedExactly) {
    answer("000042,0007");
    auto opened = p.openReceipt(ReceiptKind::Sale);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value->receipt, 42);
    EXPECT_EQ(opened.value->today, 7);
    EXPECT_EQ(opened.command, "01,****,1");

    answer("0003,0000166005.07");
    auto line = p.sell({"Sok", quantity("1"), money("166005.07"), TaxGroup::A, false});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value->lines, 3);
    EXPECT_EQ(line.value->total, money("166005.07"));

    answer("D,0000000010.50");
    auto due = p.pay({PaymentWay::Card, money("1"), "", ""});
    ASSERT_TRUE(due.ok());
    EXPECT_FALSE(due.value->complete);
    EXPECT_EQ(due.value->due, money("10.50"));
    answer("R,0000000004.51");
    auto change = p.pay({});
    ASSERT_TRUE(change.ok());
    EXPECT_TRUE(change.value->complete);
    EXPECT_EQ(change.value->change, money("4.51"));

    answer("0000166005.07,0000150000.01,0000016005.06,0000000000.00,-000000005.00,0000000000012");
    auto totals = p.dayTotals();
    ASSERT_TRUE(totals.ok());
    EXPECT_EQ(totals.value->total, money("166005.07"));
    EXPECT_EQ(totals.value->groups[0], money("150000.01"));
    EXPECT_EQ(totals.value->groups[1], money("16005.06"));
    EXPECT_EQ(totals.value->refunds, money("-5"));
    EXPECT_EQ(totals.value->receipts, 12);

    answer("0005,0001234567.89,0001234567.89,0000000000.00,0000000000.00");
    auto z = p.dailyReport(kasix::ReportKind::Z);
    ASSERT_TRUE(z.ok());
    EXPECT_EQ(z.value->closure, 5);
    EXPECT_EQ(z.value->total, money("1234567.89"));

    answer("05-03-26 14:30:15");
    auto clockRead = p.readClock();
    ASSERT_TRUE(clockRead.ok());
    EXPECT_EQ(*clockRead.value, (DateTime{{2026, 3, 5}, 14, 30, 15}));

    answer(std::string("\x80\x80\x89\x80\x80\xBC", 6) +
           ",1,000043,0002,0000000091.00,0000000000.00");
    auto st = p.status();
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st.value->bytes.has(kasix::protocol::Flag::ReceiptOpen));
    EXPECT_TRUE(st.value->bytes.has(kasix::protocol::Flag::PaperOut));
    EXPECT_FALSE(st.value->bytes.has(kasix::protocol::Flag::SyntaxError));
    ASSERT_TRUE(st.value->receipt);
    EXPECT_EQ(st.value->receipt->mode, kasix::OpenReceipt::Mode::Sale);
    EXPECT_EQ(st.value->receipt->number, 43);
    EXPECT_EQ(st.value->receipt->total, money("91"));
    EXPECT_EQ(Printer::statusLines(st.value->bytes),
              (std::vector<std::string>{
                  "2.0 Nema hartija", "2.3 Otvorena fisk.ili storno smetka",
                  "5.2 Fisk.memorija e formatirana", "5.3 Printerot e fiskaliziran",
                  "5.4 Zadadena e barem edna dan.stapka", "5.5 Seriskiot broj e programiran"}));
}

TEST_F(PrinterTest, OneMeaningOfRefusedAndOfNoAnswer) {
    // The printer's refusal, with the flags that say why.
    answer("F", std::string("\xA0\x82\x80\x80\x80\x80", 6));
    auto refused = p.openReceipt(ReceiptKind::Sale);
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    ASSERT_TRUE(refused.status);
    EXPECT_TRUE(refused.status->has(kasix::protocol::Flag::CommandNotAllowed));
    EXPECT_FALSE(refused.value);
    // An answer that is not this command's: not known whether it was done.
    answer("0001,12.5");
    EXPECT_EQ(p.sell({"Sok", quantity("1"), money("1"), TaxGroup::A, false}).outcome,
              Outcome::Unexpected);
    // A raw command is refused by the same answer.
    answer("F");
    EXPECT_EQ(p.raw("E3").outcome, Outcome::Refused);
    answer("P,0000");
    EXPECT_EQ(p.raw("O010126,311226").outcome, Outcome::Done);
    // An exchange that did not complete.
    korvan.answer(-1, "", "");
    auto silent = p.dayTotals();
    EXPECT_EQ(silent.outcome, Outcome::NoAnswer);
    EXPECT_EQ(silent.serial.name, "KORVAN_E_TIMEOUT");
    EXPECT_FALSE(silent.serial.meaning.empty());
}

TEST_F(PrinterTest, TheMemoryTotalsTakeThreeExchanges) {
    answer("0000000100.50,0000000200.25,0000000000.00");
    answer("0000000010.00,0000000020.00,0000000000.00");
    answer("0000000000042,0000000000003");
    auto t = p.memoryTotals({2026, 1, 1}, {2026, 12, 31});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value->sales[0], money("100.50"));
    EXPECT_EQ(t.value->refunds[1], money("20"));
    EXPECT_EQ(t.value->receipts, 42);
    EXPECT_EQ(t.value->closures, 3);
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"s010126,4,311226", "s010126,11,311226",
                                                           "s010126,14,311226"}));
    // A failure on the way stops there and says so.
    answer("0000000100.50,0000000200.25,0000000000.00");
    korvan.answer(-1, "", "");
    EXPECT_EQ(p.memoryTotals({2026, 1, 1}, {2026, 1, 31}).outcome, Outcome::NoAnswer);
    EXPECT_EQ(korvan.commands().size(), 5u);
}

TEST(PrinterSettings, ThePasswordAndTheCodePageAreCheckedWhenTheObjectIsMade) {
    for (const char *bad : {"582", "58231", "58a3", ""}) {
        kasix::DriverSettings s;
        s.operatorPassword = bad;
        EXPECT_THROW(Printer p(s), platform::Failure) << bad;
    }
    kasix::DriverSettings s;
    s.codePage = 437;
    EXPECT_THROW(Printer p(s), platform::Failure);
    {
        kasix_test::SettingGuard pw("KASIX_OPERATOR_PASSWORD", "1x34");
        EXPECT_THROW(kasix::DriverSettings::fromEnvironment(), platform::Failure);
    }
    kasix_test::SettingGuard pw("KASIX_OPERATOR_PASSWORD", "4321");
    kasix_test::SettingGuard cp("KASIX_CODEPAGE", "1250");
    const auto e = kasix::DriverSettings::fromEnvironment();
    EXPECT_EQ(e.operatorPassword, "4321");
    EXPECT_EQ(e.codePage, 1250);
}

} // namespace
