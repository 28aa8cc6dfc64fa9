// The service's pure parts: the receipt body's checks, the reading of the
// printer's state that decides where an interrupted receipt continues, the
// answer readers, the password mask and the configuration's checks.
#include "config.h"
#include "receipt.h"
#include "texts.h"

#include <gtest/gtest.h>

namespace service {
namespace {

using nlohmann::json;

json sale() {
    return json::parse(R"({"lines":[{"text":"Sok","price":45.5,"tax_rate":18},
                                     {"text":"Leb","quantity":2,"price":30,"tax_group":"Б"}],
                           "payments":[{"way":"card","amount":50},{"way":"cash","amount":100}]})");
}

TEST(ReceiptBody, ReadsAWholeSale) {
    ReceiptRequest r = parseReceipt(sale());
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_FALSE(r.refund);
    EXPECT_EQ(r.lines[1].quantity, 2);
    EXPECT_EQ(r.lines[1].taxRate, 5); // group Б is what the driver makes of 5 %
    EXPECT_EQ(r.payments[0].way, 'N');
    EXPECT_EQ(r.payments[1].way, 'P');
    EXPECT_EQ(expectedTotal(r), 10550);
    auto steps = planSteps(r);
    ASSERT_EQ(steps.size(), 6u); // open, 2 lines, 2 payments, close
    EXPECT_EQ(stepName(steps[4]), "payment 2");
}

TEST(ReceiptBody, EveryFaultNamesItsField) {
    struct Case {
        const char *patch; // JSON merge patch on the sale, or a whole body
        const char *field;
    };
    const Case cases[] = {
        {R"({"lines":[]})", "lines"},
        {R"({"lines":"x"})", "lines"},
        {R"({"lines":[{"price":1,"tax_rate":18}]})", "lines[0].text"},
        {R"({"lines":[{"text":"a","price":"1","tax_rate":18}]})", "lines[0].price"},
        {R"({"lines":[{"text":"a","price":-1,"tax_rate":18}]})", "lines[0].price"},
        {R"({"lines":[{"text":"a","price":1}]})", "lines[0].tax_rate"},
        {R"({"lines":[{"text":"a","price":1,"tax_group":"Q"}]})", "lines[0].tax_group"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"tax_group":"A"}]})",
         "lines[0].tax_group"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"quantity":0}]})", "lines[0].quantity"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"domestic":1}]})", "lines[0].domestic"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"colour":1}]})", "lines[0].colour"},
        {R"({"payments":[{"way":"gold","amount":200}]})", "payments[0].way"},
        {R"({"payments":[{"way":"cash"}]})", "payments[0].amount"},
        {R"({"payments":[{"way":"cash","amount":10}]})", "payments"},
        {R"({"kind":"gift"})", "kind"},
        {R"({"operator":2})", "operator"},
        {R"({"message1":"this message is much longer than the paper"})", "message1"},
        {R"({"extra":true})", "extra"},
    };
    for (const Case &c : cases) {
        json body = sale();
        body.merge_patch(json::parse(c.patch));
        try {
            parseReceipt(body);
            ADD_FAILURE() << c.patch << " was accepted";
        } catch (const FieldError &e) {
            EXPECT_EQ(e.field(), c.field) << c.patch << ": " << e.what();
        }
    }
    EXPECT_THROW(parseReceipt(json::array()), FieldError);
}

TEST(Resumption, ThePrintersStateTellsWhereTheReceiptStands) {
    ReceiptRequest r = parseReceipt(sale()); // steps: 0 open, 1-2 lines, 3-4 payments, 5 close
    struct Case {
        PrinterReceiptState state;
        int confirmedLines;
        Standing standing;
        size_t next;
    };
    const Case cases[] = {
        // Closed since: done; never opened (or cancelled): from the start.
        {{0, 8, 0, 0, 0}, 2, Standing::Closed, 6},
        {{0, 7, 0, 0, 0}, 0, Standing::NotOnPaper, 0},
        // Another receipt was closed on this printer meanwhile.
        {{0, 9, 0, 0, 0}, 0, Standing::InDoubt, 0},
        // Open, ours: continue after what the printer holds.
        {{1, 8, 0, 0, 0}, 0, Standing::ContinueAt, 1},
        {{1, 8, 1, 4550, 0}, 0, Standing::ContinueAt, 2},
        {{1, 8, 2, 10550, 0}, 1, Standing::ContinueAt, 3},
        {{1, 8, 2, 10550, 5000}, 2, Standing::ContinueAt, 4},
        {{1, 8, 2, 10550, 15000}, 2, Standing::ContinueAt, 5},
        // A payment the receipt's payments cannot add up to.
        {{1, 8, 2, 10550, 3000}, 2, Standing::InDoubt, 0},
        // Fewer lines than the journal confirmed, more than the receipt has.
        {{1, 8, 1, 4550, 0}, 2, Standing::InDoubt, 0},
        {{1, 8, 3, 20000, 0}, 2, Standing::InDoubt, 0},
        // Someone else's receipt, or a refund where a sale was sent.
        {{1, 9, 0, 0, 0}, 0, Standing::Foreign, 0},
        {{2, 8, 0, 0, 0}, 0, Standing::Foreign, 0},
    };
    for (const Case &c : cases) {
        Resumption w = whereItStands(r, 7, c.confirmedLines, c.state);
        EXPECT_EQ(w.standing, c.standing)
            << "mode " << c.state.mode << " receipt " << c.state.receipt << " lines "
            << c.state.lines << " paid " << c.state.paidCents;
        if (w.standing == c.standing && c.standing != Standing::InDoubt) {
            EXPECT_EQ(w.next, c.next) << "lines " << c.state.lines << " paid " << c.state.paidCents;
        }
    }
    // The rest in cash: any payment covering the total means "close next".
    ReceiptRequest rest =
        parseReceipt(json::parse(R"({"lines":[{"text":"a","price":3,"tax_rate":5}]})"));
    EXPECT_EQ(whereItStands(rest, 0, 1, {1, 1, 1, 300, 300}).next, 3u);
    EXPECT_EQ(whereItStands(rest, 0, 1, {1, 1, 1, 300, 0}).next, 2u);
}

TEST(Answers, ReadersTakeThePrintersLayouts) {
    EXPECT_EQ(parseMoney("0000000150.25"), 15025);
    EXPECT_EQ(parseMoney("-5.00"), -500);
    EXPECT_EQ(parseMoney(".50"), 50);
    EXPECT_FALSE(parseMoney("1.5"));
    EXPECT_FALSE(parseMoney("12a.00"));
    EXPECT_EQ(formatMoney(-1505), "-15.05");
    EXPECT_EQ(lineAmount(4550, 2000), 9100);
    EXPECT_EQ(lineAmount(333, 1500), 500); // 4.995 rounds half away from zero
    EXPECT_EQ(parseLineAnswer("0003,0000000105.50"), std::make_pair(3, int64_t{10550}));
    EXPECT_FALSE(parseLineAnswer("F"));
    auto pay = parsePaymentAnswer("R,0000000094.50");
    ASSERT_TRUE(pay);
    EXPECT_TRUE(pay->complete);
    EXPECT_EQ(pay->cents, 9450);
    EXPECT_FALSE(parsePaymentAnswer("X,0000000001.00"));
    EXPECT_EQ(parseReceiptNumbers("000012,0003"), std::make_pair(int64_t{12}, 3));
    std::u16string j = u"\u0402\u0402\u0402\u0402\u0402\u0402,1,000012,0002,0000000010.00,"
                       u"0000000000.00"; // six bytes 0x80 in code page 1251
    auto s = parseStatusAnswer(j);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->mode, 1);
    EXPECT_EQ(s->receipt, 12);
    EXPECT_EQ(s->lines, 2);
    EXPECT_EQ(s->totalCents, 1000);
    EXPECT_FALSE(parseStatusAnswer(u"\u0402\u0402\u0402\u0402\u0402\u0402"));
    EXPECT_EQ(toUtf8(toUtf16("Леб €😀")), "Леб €😀");
}

TEST(Answers, AnOpeningsPasswordIsMasked) {
    EXPECT_EQ(maskCommand("01,5823,1"), "01,****,1");
    EXPECT_EQ(maskCommand("U1,123456,2"), "U1,****,2");
    EXPECT_EQ(maskCommand("05823"), "0****");
    EXPECT_EQ(maskCommand("0"), "0");
    EXPECT_EQ(maskCommand("E2"), "E2");
}

TEST(Configuration, BadValuesStopWithTheKeyAndTheValue) {
    struct Case {
        const char *text;
        const char *key;
        const char *value;
    };
    const Case cases[] = {
        {R"({"printers":[{"id":"a","port":"/dev/x"}],"queue_limit":0})", "queue_limit", "0"},
        {R"({"printers":[{"id":"a b","port":"/dev/x"}]})", "printers[0].id", "\"a b\""},
        {R"({"printers":[{"id":"a"}]})", "printers[0].port", ""},
        {R"({"printers":[{"id":"a","port":"/x"},{"id":"a","port":"/y"}]})", "printers[1].id",
         "\"a\""},
        {R"({"printers":[{"id":"a","port":"/x","serial":{"baud":1000}}]})",
         "printers[0].serial.baud", "1000"},
        {R"({"printers":[{"id":"a","port":"/x","serial":{"speed":9600}}]})",
         "printers[0].serial.speed", "9600"},
        {R"({"printers":[{"id":"a","port":"/x"}],"listen":{"port":"80"}})", "listen.port",
         "\"80\""},
        {R"({"printers":[{"id":"a","port":"/x"}],"allowed_origins":["http://a/b"]})",
         "allowed_origins[0]", "\"http://a/b\""},
        {R"({"printers":[{"id":"a","port":"/x"}],"colour":"red"})", "colour", "\"red\""},
        {R"({"printers":[]})", "printers", "[]"},
    };
    for (const Case &c : cases) {
        try {
            parseConfig(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const ConfigError &e) {
            std::string m = e.what();
            EXPECT_NE(m.find(std::string("\"") + c.key + "\""), std::string::npos) << m;
            EXPECT_NE(m.find(c.value), std::string::npos) << m;
        }
    }
    Config ok = parseConfig(R"({"printers":[{"id":"a","port":"/x","serial":{"baud":19200}}]})");
    EXPECT_EQ(ok.address, "127.0.0.1");
    EXPECT_EQ(ok.port, kDefaultPort);
    EXPECT_EQ(ok.printers[0].serial.at("KORVAN_BAUD"), "19200");
    EXPECT_NO_THROW(checkConfig(ok));
    ok.address = "0.0.0.0";
    EXPECT_THROW(checkConfig(ok), ConfigError); // another address needs the token
    ok.token = "0123456789abcdef";
    EXPECT_NO_THROW(checkConfig(ok));
}

TEST(Configuration, TheExampleInTheRepositoryIsValid) {
    Config c = loadConfig(EXAMPLE_CONFIG);
    EXPECT_NO_THROW(checkConfig(c));
    ASSERT_EQ(c.printers.size(), 1u);
    EXPECT_EQ(c.port, kDefaultPort);
    EXPECT_EQ(c.printers[0].serial.at("KORVAN_ANSWER_TIMEOUT_MS"), "500");
}

} // namespace
} // namespace service
