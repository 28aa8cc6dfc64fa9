// The printer's number, date and character-set helpers, and its command line.
#include "fields.h"
#include "options.h"

#include <gtest/gtest.h>

namespace emu::test {
namespace {

// Checks text conversion, number and date parsing, and option parsing by calling the functions
// directly, with no printer involved. Much of it is tables of accepted and refused input, where a
// refused number or date comes back as an empty optional and refused options as false plus an
// exact message. The parsers and formatters share scaled integers: hundredths for money,
// thousandths for quantities and seconds for time. The tests share no state and can run in any
// order.
TEST(Text, CodePageBytesBecomeReadableUtf8AndBack) {
    EXPECT_EQ(cp1251ToUtf8(std::string("\xC0\xC1\xC2 \xE0\xFF")), "АБВ ая");
    EXPECT_EQ(cp1251ToUtf8(std::string("\x98")), "\xC2\x98"); // undefined: same number
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x98) {
            continue;
        }
        std::string one(1, static_cast<char>(b));
        Bytes back = utf8ToCp1251(cp1251ToUtf8(one));
        // The assertion stops at the first byte that does not come back unchanged and prints its
        // number.
        ASSERT_EQ(back, Bytes{static_cast<uint8_t>(b)}) << b;
    }
    // A character the code page lacks becomes one '?', not one for each of its three UTF-8 bytes.
    EXPECT_EQ(utf8ToCp1251("日"), Bytes{'?'});
    // A broken sequence is one '?' and takes no following character with it;
    // a character beyond the BMP is one '?' as well.
    EXPECT_EQ(utf8ToCp1251("\xD0\x96\xE2\x82"
                           "x\xF0\x9F\x98\x80\xFF"),
              (Bytes{0xC6, '?', 'x', '?', '?'}));
}

TEST(Text, NumbersInThePrinterForm) {
    struct {
        const char *in;
        int decimals;
        // An empty optional means the input must be refused. Values are scaled by the number of
        // decimals: "1.5" with 2 gives 150, and "2.000" with 3 gives 2000. Too many decimals are
        // refused, not rounded, as "1.005" shows.
        std::optional<int64_t> out;
    } cases[] = {{"45.50", 2, 4550}, {".50", 2, 50},          {"12", 2, 1200}, {"1.5", 2, 150},
                 {"2.000", 3, 2000}, {".001", 3, 1},          {"", 2, {}},     {".", 2, {}},
                 {"1.005", 2, {}},   {"-1.00", 2, {}},        {"1,00", 2, {}}, {"1.0.0", 2, {}},
                 {" 1.00", 2, {}},   {"1234567890123", 2, {}}};
    for (const auto &c : cases) {
        EXPECT_EQ(parseUnsigned(c.in, c.decimals), c.out) << c.in;
    }
    EXPECT_EQ(formatMoney(15025), "0000000150.25");
    // The width stays at 13 characters: the minus sign takes the place of one leading zero.
    EXPECT_EQ(formatMoney(-5), "-000000000.05");
    EXPECT_EQ(formatMoney(0), "0000000000.00");
    EXPECT_EQ(quantityText(2500), "2.500");
}

TEST(Text, DatesAndTheClockSetting) {
    DateTime t{2028, 2, 29, 23, 59, 58};
    // 29 February of a leap year, close to midnight, must survive the trip through seconds and
    // back.
    EXPECT_EQ(formatDateTime(fromSeconds(toSeconds(t))), "29-02-28 23:59:58");
    // One day after midnight on 1 January 2000 is 86400, so the count starts at that midnight.
    EXPECT_EQ(toSeconds(DateTime{2000, 1, 2, 0, 0, 0}), 86400);
    EXPECT_TRUE(parseDdMMyy("290228"));
    // The six digits are well formed, but 2027 has no 29 February.
    EXPECT_FALSE(parseDdMMyy("290227"));
    EXPECT_FALSE(parseDdMMyy("01012"));
    auto c = parseClockSetting("05-03-09 14:30:15");
    ASSERT_TRUE(c);
    EXPECT_EQ(formatDateTime(*c), "05-03-09 14:30:15");
    // The hour may be padded with a space and the seconds left out.
    EXPECT_TRUE(parseClockSetting("05-03-09  9:30"));
    for (const char *bad : {"05.03.09 14:30", "05-03-09", "05-03-0914:30", "05-03-09 14:3",
                            "05-03-09 14:", "31-04-09 10:00", "05-03-09 10:00:60"}) {
        EXPECT_FALSE(parseClockSetting(bad)) << bad;
    }
}

TEST(Options, RatesAndChoicesFromTheCommandLine) {
    Config c;
    std::string err;
    // Options apply together: "5%" reads as 0.05 for the rates, and the --nak after it replaces
    // its own rate while lost keeps 0.05.
    ASSERT_TRUE(parseArgs({"--faults", "5%", "--nak", "0.1", "--seed", "42", "--paper-state",
                           "near-end", "--dead-after", "7", "--link", "/tmp/x"},
                          c, err))
        << err;
    EXPECT_DOUBLE_EQ(c.faults.rates.lost, 0.05);
    EXPECT_DOUBLE_EQ(c.faults.rates.nak, 0.1);
    EXPECT_EQ(c.faults.seed, 42u);
    EXPECT_EQ(c.faults.deadAfter, 7);
    EXPECT_EQ(c.printer.paper, PaperState::NearEnd);
    EXPECT_EQ(c.link, "/tmp/x");
    // Messages are compared in full. The 30% case is a valid rate by itself and fails on the sum,
    // since four rates of 0.3 already make 1.2.
    struct Bad {
        std::vector<std::string> args;
        const char *error;
    } bad[] = {
        {{"--lost", "2"}, "bad value for --lost: 2"},
        {{"--paper-state", "wet"}, "bad value for --paper-state: wet"},
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"--bogus"}, "unknown option --bogus"}, // last, yet not "needs a value"
        {{"--version", "-x"}, "unknown option -x"},
        {{"--link"}, "option --link needs a value"},
        {{"--db", "a.sqlite", "stray"}, "unexpected argument stray"},
        {{"--faults", "30%"}, "the fault rates add up to more than 1"},
        {{"--baud", "x"}, "bad value for --baud: x"},
        {{"--listen", "127.0.0.1:99999"}, "bad value for --listen: 127.0.0.1:99999"},
        {{"--listen", "127.0.0.1:65536"}, "bad value for --listen: 127.0.0.1:65536"},
        {{"--listen", "127.0.0.1:-1"}, "bad value for --listen: 127.0.0.1:-1"},
        {{"--listen", "127.0.0.1:+80"}, "bad value for --listen: 127.0.0.1:+80"},
        {{"--listen", "127.0.0.1:"}, "bad value for --listen: 127.0.0.1:"},
        {{"--listen", "127.0.0.1"}, "bad value for --listen: 127.0.0.1"},
        {{"--listen", "[::1]:http"}, "bad value for --listen: [::1]:http"},
        {{"--db", ""}, "bad value for --db: "},
        {{"--control", ""}, "bad value for --control: "},
        {{"--link", ""}, "bad value for --link: "},
        {{"--device", ""}, "bad value for --device: "},
        {{"--paper", ""}, "bad value for --paper: "},
        {{"--state-file", ""}, "bad value for --state-file: "},
        {{"--pid-file", ""}, "bad value for --pid-file: "},
    };
    for (const auto &b : bad) {
        Config d;
        // Without this a message left from the previous case could stand in for one that was not
        // written.
        err.clear();
        EXPECT_FALSE(parseArgs(b.args, d, err)) << b.args[0];
        EXPECT_EQ(err, b.error) << b.args[0];
    }
    // The ends of the port range, and the address forms.
    struct Listen {
        // The expected parts are in normal form: brackets around an IPv6 host are dropped, an
        // empty host is kept, and "0009" becomes "9".
        const char *value, *host, *port;
    } listens[] = {{"127.0.0.1:0", "127.0.0.1", "0"},
                   {"127.0.0.1:65535", "127.0.0.1", "65535"},
                   {"[::1]:4001", "::1", "4001"},
                   {":4001", "", "4001"},
                   {"localhost:0009", "localhost", "9"}};
    for (const Listen &l : listens) {
        Config d;
        EXPECT_TRUE(parseArgs({"--listen", l.value}, d, err)) << l.value << ": " << err;
        std::string host, port;
        ASSERT_TRUE(splitListenAddress(l.value, host, port)) << l.value;
        EXPECT_EQ(host, l.host);
        EXPECT_EQ(port, l.port);
    }
    Config flags;
    // --version takes no value, so the --db after it must still be read as an option.
    ASSERT_TRUE(parseArgs({"--version", "--db", "x"}, flags, err));
    EXPECT_TRUE(flags.version);
    EXPECT_FALSE(flags.help);
    EXPECT_EQ(flags.db, "x");
}

} // namespace
} // namespace emu::test
