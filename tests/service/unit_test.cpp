// The service's pure parts: the receipt body's checks, the reading of the
// printer's state that decides where an interrupted receipt continues, the
// answer readers, the password mask and the configuration's checks.
#include "config.h"

#include "journal.h"
#include "json_input.h"
#include "ops.h"
#include "receipt.h"
#include <korvan/settings_table.h>
#include <support/temp_dir.h>

#include <gtest/gtest.h>

namespace service {
namespace {

using kasix::Money;
using kasix::OpenReceipt;
using nlohmann::json;

// Calls the service's parsing and decision functions directly, with no service process or printer
// behind them; only the journal and the example configuration touch files. The small helpers turn
// text into the types under test: parse() gives JSON, receipt() a checked ReceiptRequest, money()
// an amount. Most tests walk a table of cases and print the failing one. kSale is shared: the
// table of faults patches it and the resumption table counts its steps and amounts, so a change to
// its lines or payments changes the expected values in both.
json parse(const std::string &text) {
    JsonError e;
    auto j = parseJson(text, e);
    EXPECT_TRUE(j) << text << ": " << e.message;
    return j ? *j : json();
}

// The printer whose fields the bodies are checked against (code page 1251).
const kasix::Printer &checker() {
    // Built from default settings at the first call and then shared by the tests, which get it as
    // const.
    static const kasix::Printer p{kasix::DriverSettings{}};
    return p;
}

// Text that is not JSON fails the test inside parse(); a body that breaks a receipt rule throws
// FieldError to the caller.
ReceiptRequest receipt(const std::string &text) {
    return parseReceipt(parse(text), checker());
}

// The total is 45.50 + 2 x 30.00 = 105.50 against payments of 150.00, so 44.50 of the cash is
// over. One line gives its tax as a rate and the other as a group letter, so both ways are read.
const char *const kSale = R"({"lines":[{"text":"Sok","price":45.5,"tax_rate":18},
                                     {"text":"Leb","quantity":2,"price":30,"tax_group":"Б"}],
                           "payments":[{"way":"card","amount":50},{"way":"cash","amount":100}]})";

// Only for amounts known to be well formed, since the parsed value is taken without a check.
Money money(const char *t) {
    return *Money::parse(t);
}

TEST(ReceiptBody, ReadsAWholeSale) {
    ReceiptRequest r = receipt(kSale);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_FALSE(r.refund);
    EXPECT_EQ(r.lines[1].quantity, kasix::Quantity::fromUnits(2));
    // The first line names no group: its rate of 18 must lead to group A, while the Cyrillic
    // letter of the second leads to B.
    EXPECT_EQ(r.lines[0].group, kasix::TaxGroup::A);
    EXPECT_EQ(r.lines[1].group, kasix::TaxGroup::B);
    EXPECT_EQ(r.payments[0].way, kasix::PaymentWay::Card);
    EXPECT_EQ(r.payments[1].way, kasix::PaymentWay::Cash);
    EXPECT_EQ(expectedTotal(r), money("105.50"));
    auto steps = planSteps(r);
    ASSERT_EQ(steps.size(), 6u); // open, 2 lines, 2 payments, close
    // Steps count from 0 but names count from 1: index 0 is the opening, 1 and 2 the lines, 3 and
    // 4 the payments, so index 4 is the second payment.
    EXPECT_EQ(stepName(steps[4]), "payment 2");
}

// The row 0.00499999999999999999 shows why digits matter: the nearest double is that of 0.005,
// which would round up to 0.01, while the exact digits give 0.00. The total is rounded after
// multiplying: 0.01 x 99999.999 = 999.99999 becomes 1000.00.
TEST(ReceiptBody, AmountsAreReadFromTheirDigitsAndRoundedAsThePrinterRounds) {
    const struct {
        const char *price, *quantity;
        const char *linePrice, *total;
    } cases[] = {
        {"150000.01", "1", "150000.01", "150000.01"},
        {"1234567.89", "1", "1234567.89", "1234567.89"},
        {"99999999.99", "1", "99999999.99", "99999999.99"},
        {"999999999.99", "1", "999999999.99", "999999999.99"},
        {"45.505", "1", "45.51", "45.51"}, // half a cent away from zero
        {"0.125", "1", "0.13", "0.13"},
        {"0.00499999999999999999", "1", "0.00", "0.00"},
        {"3.33", "1.5", "3.33", "5.00"}, // 4.995 -> 5.00 as the printer computes it
        {"1.5e2", "2", "150.00", "300.00"},
        {"0.01", "99999.999", "0.01", "1000.00"},
    };
    for (const auto &c : cases) {
        // Price and quantity are put into the JSON as text, so that no conversion in the test
        // itself can change their digits.
        const ReceiptRequest r =
            receipt(std::string(R"({"lines":[{"text":"Sok","price":)") + c.price +
                    R"(,"quantity":)" + c.quantity + R"(,"tax_rate":18}]})");
        EXPECT_EQ(r.lines[0].price, money(c.linePrice)) << c.price;
        EXPECT_EQ(expectedTotal(r), money(c.total)) << c.price;
    }
}

// A fault must be reported under the exact path of its field, with array indexes from 0, since a
// caller finds the wrong value by it.
TEST(ReceiptBody, EveryFaultNamesItsField) {
    struct Case {
        const char *patch; // JSON merge patch on the sale
        const char *field;
    };
    // A patch replaces an array whole and leaves the other keys of kSale, so the payment rows are
    // judged against its total of 105.50. Card 200 is over it at once, card 100 + 10 passes it at
    // the second payment, and cash 10 falls short, which is a fault of "payments" as a whole. Cash
    // 200 already covers the total, so the payment after it is refused. The refund row shows that
    // cash over the total, allowed in a sale, is refused there.
    const Case cases[] = {
        {R"({"lines":[]})", "lines"},
        {R"({"lines":"x"})", "lines"},
        {R"({"lines":[{"price":1,"tax_rate":18}]})", "lines[0].text"},
        {R"({"lines":[{"text":"a","price":"1","tax_rate":18}]})", "lines[0].price"},
        {R"({"lines":[{"text":"a","price":-1,"tax_rate":18}]})", "lines[0].price"},
        {R"({"lines":[{"text":"a","price":1000000000,"tax_rate":18}]})", "lines[0].price"},
        {R"({"lines":[{"text":"a","price":1}]})", "lines[0].tax_rate"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":101}]})", "lines[0].tax_rate"},
        {R"({"lines":[{"text":"a","price":1,"tax_group":"Q"}]})", "lines[0].tax_group"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"tax_group":"A"}]})",
         "lines[0].tax_group"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"quantity":0}]})", "lines[0].quantity"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"quantity":100000}]})",
         "lines[0].quantity"},
        {R"({"lines":[{"text":"a","price":600000000,"tax_rate":5,"quantity":2}]})",
         "lines[0].quantity"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"domestic":1}]})", "lines[0].domestic"},
        {R"({"lines":[{"text":"a","price":1,"tax_rate":5,"colour":1}]})", "lines[0].colour"},
        // texts as the printer takes them
        {R"({"lines":[{"text":"a\u0000b","price":1,"tax_rate":5}]})", "lines[0].text"},
        {R"({"lines":[{"text":"a\tb","price":1,"tax_rate":5}]})", "lines[0].text"},
        {R"({"lines":[{"text":"漢字","price":1,"tax_rate":5}]})", "lines[0].text"},
        {R"({"lines":[{"text":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","price":1,
                       "tax_rate":5}]})",
         "lines[0].text"},
        {R"({"message1":"this message is much longer than the paper"})", "message1"},
        {R"({"message2":"a\rb"})", "message2"},
        // the payments against the total
        {R"({"payments":[{"way":"gold","amount":200}]})", "payments[0].way"},
        {R"({"payments":[{"way":"cash"}]})", "payments[0].amount"},
        {R"({"payments":[{"way":"cash","amount":10}]})", "payments"},
        {R"({"payments":[{"way":"card","amount":200}]})", "payments[0].amount"},
        {R"({"payments":[{"way":"card","amount":100},{"way":"card","amount":10}]})",
         "payments[1].amount"},
        {R"({"payments":[{"way":"cash","amount":200},{"way":"card","amount":1}]})", "payments[1]"},
        {R"({"payments":[{"way":"cash","amount":0.001}]})", "payments[0].amount"},
        {R"({"kind":"gift"})", "kind"},
        {R"({"kind":"refund","payments":[{"way":"cash","amount":200}]})", "payments[0].amount"},
        {R"({"operator":2})", "operator"},
        {R"({"extra":true})", "extra"},
    };
    for (const Case &c : cases) {
        // Parsed anew for each case, so that one patch does not carry over into the next.
        json body = parse(kSale);
        body.merge_patch(parse(c.patch));
        try {
            parseReceipt(body, checker());
            ADD_FAILURE() << c.patch << " was accepted";
        } catch (const FieldError &e) {
            // Only FieldError is caught; an exception of another type leaves the loop and fails
            // the test.
            EXPECT_EQ(e.field(), c.field) << c.patch << ": " << e.what();
        }
    }
    // Here the whole body has the wrong type; only the kind of exception is checked, not the
    // field.
    EXPECT_THROW(parseReceipt(json::array(), checker()), FieldError);
}

TEST(JsonInput, NumbersKeepTheirTextAndDepthIsBounded) {
    JsonError e;
    auto j =
        parseJson(R"({"a":150000.01,"b":7,"c":-0.5e-3,"d":[1e300],"e":123456789012345678901})", e);
    ASSERT_TRUE(j);
    // The text must come back as it was sent: printed again from a double, -0.5e-3 would lose its
    // form, and amounts are computed from these digits.
    EXPECT_EQ(numberText((*j)["a"]), "150000.01");
    EXPECT_EQ(numberText((*j)["b"]), "7");
    EXPECT_EQ(numberText((*j)["c"]), "-0.5e-3");
    EXPECT_EQ(numberText((*j)["d"][0]), "1e300");
    // A number beyond the JSON library's range is a message, naming it.
    EXPECT_FALSE(parseJson(R"({"price":1e400})", e));
    EXPECT_NE(e.message.find("1e400"), std::string::npos) << e.message;
    // This integer is above the 64-bit range, about 1.8e19, and must still keep every digit. It is
    // read after another parseJson call has failed, so the earlier result must not depend on that
    // call.
    EXPECT_EQ(numberText((*j)["e"]), "123456789012345678901");
    // A JSON string that looks like a number is not one, so it has no number text.
    EXPECT_FALSE(numberText(json("1.5")));
    // Nesting this deep must end in a message from the parser's own limit, not in an exhausted
    // stack. 32 levels must still pass; the test does not fix where between the two the limit
    // lies.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(parseJson(deep, e));
    EXPECT_NE(e.message.find("nested"), std::string::npos) << e.message;
    EXPECT_TRUE(parseJson(std::string(32, '[') + std::string(32, ']'), e));
    // In turn: a byte that is not UTF-8, a comma before the closing brace, two values in one text,
    // and no text at all.
    for (const std::string &bad : {std::string("{\"a\":\"\xFF\"}"), std::string("{\"a\":1,}"),
                                   std::string("[1] [2]"), std::string("")}) {
        EXPECT_FALSE(parseJson(bad, e)) << bad;
        EXPECT_FALSE(e.message.empty());
    }
}

// An entry written now and put on the disk by the journal's thread: readable
// at once, its steps and result kept in order, and the wait ends (also when
// the journal closes right after).
TEST(Journal, AnEntryPutOnTheDiskLaterIsThereAtOnceAndItsWaitEnds) {
    test_support::TempDir dir("journal");
    const std::string file = (dir / "p1.sqlite").string();
    // Declared outside the block so that the last entry's future can still be asked after the
    // journal is gone.
    std::shared_future<void> last;
    {
        Journal j(file);
        for (int i = 0; i < 20; ++i) {
            JournalRequest r;
            r.printer = "p1";
            r.id = "r" + std::to_string(i);
            r.kind = "receipt";
            r.hash = "h";
            r.state = "running";
            r.baseReceipt = i;
            last = j.insertThenSync(r);
            // Asked before any wait on the future: the entry must be readable although it may not
            // be on the disk yet.
            ASSERT_TRUE(j.find("p1", r.id)) << r.id;
            j.step("p1", r.id, {0, "opening", "confirmed", "", ""});
            // Even entries are waited for and finished, odd ones stay "running"; of the 20
            // entries, 10 are therefore unfinished after reopening.
            if (i % 2 == 0) {
                // A bounded wait makes a lost completion fail the test instead of hanging it;
                // get() then throws if the future carries an error.
                ASSERT_EQ(last.wait_for(std::chrono::seconds(10)), std::future_status::ready);
                last.get();
                j.finish("p1", r.id, "done", 200, "{}");
            }
        }
        // Inserting an id twice changes nothing.
        JournalRequest again;
        again.printer = "p1";
        again.id = "r0";
        again.kind = "receipt";
        again.hash = "other";
        again.state = "running";
        // The repeated insert must also return a future that completes, or this get() would block
        // for good. The hash "h" afterwards shows that the first entry was kept.
        j.insertThenSync(again).get();
        EXPECT_EQ(j.find("p1", "r0")->hash, "h");
    }
    // A wait of zero seconds: the end of the block destroyed the journal, and by then the future
    // must already be ready. This is the one for r19, an odd entry that the loop did not wait for.
    EXPECT_EQ(last.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NO_THROW(last.get());
    // A second Journal on the same file sees only what was stored there, so the checks below are
    // about the file and not about the first object's memory.
    Journal reopened(file);
    EXPECT_EQ(reopened.find("p1", "r4")->state, "done");
    EXPECT_EQ(reopened.find("p1", "r4")->baseReceipt, 4);
    EXPECT_EQ(reopened.find("p1", "r5")->state, "running");
    EXPECT_EQ(reopened.unfinished("p1", "receipt").size(), 10u);
    // r19 was the last entry, with no wait between its step and the closing, so its step is the
    // one most easily lost.
    const auto steps = reopened.steps("p1", "r19");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].state, "confirmed");
}

TEST(MoneyJson, AmountsGoOutWithExactlyTheirDigits) {
    for (const char *m : {"150000.01", "1234567.89", "99999999.99", "999999999.99", "166005.07",
                          "0.01", "-5.05", "0.1", "100.5"}) {
        // Goes out through dump() and back through the parser, then compares text with text. The
        // amounts in the list are already in their shortest form, since closing zeros are not
        // written.
        EXPECT_EQ(*numberText(parse(moneyJson(money(m)).dump())), m) << m;
    }
    // Zeros at the end of the fraction are dropped, and the point with them when nothing is left:
    // 100.00 becomes 100 and -20.50 becomes -20.5.
    EXPECT_EQ(moneyJson(money("100.00")).dump(), "100");
    EXPECT_EQ(moneyJson(money("0.00")).dump(), "0");
    EXPECT_EQ(moneyJson(money("-20.50")).dump(), "-20.5");
}

TEST(Resumption, ThePrintersStateTellsWhereTheReceiptStands) {
    ReceiptRequest r = receipt(kSale); // steps: 0 open, 1-2 lines, 3-4 payments, 5 close
    using M = OpenReceipt::Mode;
    // Builds what the printer would report: the mode, the receipt number, the lines it holds,
    // their total and the sum paid so far.
    auto state = [](M mode, int64_t number, int64_t lines, const char *total, const char *paid) {
        OpenReceipt o;
        o.mode = mode;
        o.number = number;
        o.lines = lines;
        o.total = money(total);
        o.paid = money(paid);
        return o;
    };
    struct Case {
        OpenReceipt state;
        // The number of lines that the journal has as confirmed; the printer may hold more, if an
        // answer was lost, but not fewer.
        int confirmedLines;
        Standing standing;
        // Index of the step to send next in the plan of six; 6 means that nothing is left to send.
        size_t next;
    };
    // The base number is 7, so this receipt is number 8. With nothing open, 8 means it was closed,
    // 7 that it never was, and 9 that the numbers went past it. With it open, the printer's line
    // count gives the next line, and the paid sum must match the payments added in order: 0 leads
    // to step 3, 50 to step 4, 150 to step 5, and 30 matches none.
    const Case cases[] = {
        // Closed since: done; never opened (or cancelled): from the start.
        {state(M::None, 8, 0, "0", "0"), 2, Standing::Closed, 6},
        {state(M::None, 7, 0, "0", "0"), 0, Standing::NotOnPaper, 0},
        // Another receipt was closed on this printer meanwhile.
        {state(M::None, 9, 0, "0", "0"), 0, Standing::InDoubt, 0},
        // Open, ours: continue after what the printer holds.
        {state(M::Sale, 8, 0, "0", "0"), 0, Standing::ContinueAt, 1},
        {state(M::Sale, 8, 1, "45.50", "0"), 0, Standing::ContinueAt, 2},
        {state(M::Sale, 8, 2, "105.50", "0"), 1, Standing::ContinueAt, 3},
        {state(M::Sale, 8, 2, "105.50", "50"), 2, Standing::ContinueAt, 4},
        {state(M::Sale, 8, 2, "105.50", "150"), 2, Standing::ContinueAt, 5},
        // A payment the receipt's payments cannot add up to.
        {state(M::Sale, 8, 2, "105.50", "30"), 2, Standing::InDoubt, 0},
        // Fewer lines than the journal confirmed, more than the receipt has.
        {state(M::Sale, 8, 1, "45.50", "0"), 2, Standing::InDoubt, 0},
        {state(M::Sale, 8, 3, "200", "0"), 2, Standing::InDoubt, 0},
        // Someone else's receipt, or a refund where a sale was sent.
        {state(M::Sale, 9, 0, "0", "0"), 0, Standing::Foreign, 0},
        {state(M::Refund, 8, 0, "0", "0"), 0, Standing::Foreign, 0},
    };
    for (const Case &c : cases) {
        Resumption w = whereItStands(r, 7, c.confirmedLines, c.state);
        EXPECT_EQ(w.standing, c.standing) << "receipt " << c.state.number << " lines "
                                          << c.state.lines << " paid " << c.state.paid.text();
        // The next step is compared only where the standing is right and gives it a meaning; for
        // InDoubt there is no step to continue with.
        if (w.standing == c.standing && c.standing != Standing::InDoubt) {
            EXPECT_EQ(w.next, c.next)
                << "lines " << c.state.lines << " paid " << c.state.paid.text();
        }
    }
    // The rest in cash: any payment covering the total means "close next".
    ReceiptRequest rest = receipt(R"({"lines":[{"text":"a","price":3,"tax_rate":5}]})");
    // This receipt lists no payments, so its plan is open, line, payment, close. With 3 of 3 paid
    // only the close at index 3 is left; with 0 paid the payment at index 2 comes next.
    EXPECT_EQ(whereItStands(rest, 0, 1, state(M::Sale, 1, 1, "3", "3")).next, 3u);
    EXPECT_EQ(whereItStands(rest, 0, 1, state(M::Sale, 1, 1, "3", "0")).next, 2u);
}

TEST(Configuration, BadValuesStopWithTheKeyAndTheValue) {
    struct Case {
        const char *text;
        const char *key;
        // Looked for anywhere in the message, in the form the message uses: strings in their
        // quotes, so that "80" as text differs from the number 80, and arrays and objects by their
        // kind instead of their content.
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
        {R"({"printers":[]})", "printers", "an array"},
        {R"({"printers":[{"id":"a","port":"/x"}],"queue_limit":99999999999999999999999})",
         "queue_limit", "99999999999999999999999"},
        {R"({"printers":[{"id":"a","port":"/x"}],"max_wait_ms":-1})", "max_wait_ms", "-1"},
        {R"({"printers":[{"id":"a","port":"/x"}],"token":7})", "token", "7"},
        {R"({"printers":{"id":"a"}})", "printers", "an object"},
    };
    for (const Case &c : cases) {
        try {
            parseConfig(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const ConfigError &e) {
            std::string m = e.what();
            // The key is looked for with its quotes, so a message about "printers[0].id" does not
            // pass for one about "printers".
            EXPECT_NE(m.find(std::string("\"") + c.key + "\""), std::string::npos) << m;
            EXPECT_NE(m.find(c.value), std::string::npos) << m;
        }
    }
    Config ok = parseConfig(R"({"printers":[{"id":"a","port":"/x","serial":{"baud":19200}}]})");
    EXPECT_EQ(ok.address, "127.0.0.1");
    EXPECT_EQ(ok.port, kDefaultPort);
    // Serial settings are kept as text under the library's own names: the key baud with the number
    // 19200 becomes KORVAN_BAUD with "19200".
    EXPECT_EQ(ok.printers[0].serial.at("KORVAN_BAUD"), "19200");
    // parseConfig judges each value and checkConfig how they fit together. The parsed object is
    // changed in place below, so only the address and the token differ between the three checks.
    EXPECT_NO_THROW(checkConfig(ok));
    ok.address = "0.0.0.0";
    EXPECT_THROW(checkConfig(ok), ConfigError); // another address needs the token
    ok.token = "0123456789abcdef";
    EXPECT_NO_THROW(checkConfig(ok));
}

TEST(Configuration, AnyTextEndsInAMessage) {
    // Deep nesting, bytes that are not UTF-8, not JSON at all: a message, never a crash.
    for (const std::string &text :
         {R"({"printers":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
          std::string("{\"token\":\"\xC3\x28\"}"), std::string("\x00\x01"), std::string(),
          std::string(R"({"printers":[{"id":"a","port":"/x"}],"queue_limit":1e999})")}) {
        try {
            parseConfig(text);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            // The same words are expected for each text, also for 1e999, which is well formed as
            // JSON but too large for a double.
            EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos) << e.what();
        }
    }
}

TEST(Configuration, EveryLineSettingOfTheSerialLibraryIsAKeyWithItsRange) {
    // Goes through the library's own table, so a setting added there is checked here without a new
    // case.
    for (const korvan::SettingRow &row : korvan::kSettings) {
        // The port is given by the printer's own "port" key, outside "serial", so it is not tried
        // here.
        if (row.id == korvan::SettingId::Port) {
            continue;
        }
        const std::string key = serialConfigKey(row.key);
        // The value is put in as raw JSON, so a caller that wants a string must bring the quotes
        // itself.
        auto config = [&key](const std::string &value) {
            return parseConfig(R"({"printers":[{"id":"a","port":"/x","serial":{")" + key +
                               "\":" + value + "}}]}");
        };
        // There is no default branch: a setting of a new kind would pass through unchecked until
        // it gets its own case.
        switch (row.kind) {
        case korvan::SettingKind::Number:
            // Both ends of the range belong to it: max and min are accepted, max + 1 and min - 1
            // refused. A number written as a string is refused whatever its value.
            EXPECT_EQ(config(std::to_string(row.max)).printers[0].serial.at(row.key),
                      std::to_string(row.max));
            EXPECT_NO_THROW(config(std::to_string(row.min))) << key;
            EXPECT_THROW(config(std::to_string(row.max + 1)), ConfigError) << key;
            EXPECT_THROW(config(std::to_string(row.min - 1)), ConfigError) << key;
            EXPECT_THROW(config("\"5\""), ConfigError) << key;
            break;
        case korvan::SettingKind::Speed:
            for (int64_t rate : korvan::kBaudRates) {
                EXPECT_NO_THROW(config(std::to_string(rate))) << key << " " << rate;
            }
            // A speed must be one of the listed rates, not merely lie between them, so a number
            // such as 9601 is refused.
            EXPECT_THROW(config("9601"), ConfigError) << key;
            break;
        case korvan::SettingKind::File:
        case korvan::SettingKind::Device:
            // The path is kept as it was given, and an empty one is refused.
            EXPECT_EQ(config("\"/tmp/t\"").printers[0].serial.at(row.key), "/tmp/t");
            EXPECT_THROW(config("\"\""), ConfigError) << key;
            break;
        }
    }
}

TEST(Configuration, TheExampleInTheRepositoryIsValid) {
    // Reads the real example file, so changing its number of printers, its port or its answer
    // timeout means changing the values expected here.
    Config c = loadConfig(EXAMPLE_CONFIG);
    EXPECT_NO_THROW(checkConfig(c));
    ASSERT_EQ(c.printers.size(), 1u);
    EXPECT_EQ(c.port, kDefaultPort);
    EXPECT_EQ(c.printers[0].serial.at("KORVAN_ANSWER_TIMEOUT_MS"), "500");
}

} // namespace
} // namespace service
