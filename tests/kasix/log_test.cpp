// The support log: its line texts (pure), its settings, the file's size
// bound, and the lines the driver writes for a sale through the serial
// library's test double.
#include "fixture.h"
#include "korvan/utc_stamp.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "supportlog/log.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using kasix::Text;
using kasix_test::SettingGuard;
using supportlog::Line;
namespace fs = std::filesystem;

namespace {

using test_support::readFile;

// A fresh folder for log files, removed afterwards.
class LogFolder {
public:
    // Only builds the name; the file itself comes into being when a sink writes to it, so a test
    // can also name a file that must never appear.
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    const fs::path &dir() const { return dir_.path(); }

private:
    test_support::TempDir dir_{"kasix-log"};
};

// Lines are split at \n and lose it. The newline that ends the last line adds no empty entry, so
// the size of the result is the number of log lines, which the tests below compare directly.
std::vector<std::string> linesOf(const std::string &path) {
    std::vector<std::string> out;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The parts of a line "<stamp> <object> <text>".
struct Parts {
    std::string stamp, object, text;
};

// Cuts at the first two spaces only, so the text keeps its own: "T Kasix#1 call X -> 0" gives "T",
// "Kasix#1" and "call X -> 0". A line with fewer than two spaces comes back whole as the text,
// with stamp and object empty, so a malformed line shows up in a comparison instead of vanishing.
Parts parts(const std::string &line) {
    const size_t first = line.find(' ');
    // npos is passed on as it is, because npos + 1 wraps to 0 and would start the second search at
    // the beginning of the line.
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) {
        return {"", "", line};
    }
    return {line.substr(0, first), line.substr(first + 1, second - first - 1),
            line.substr(second + 1)};
}

TEST(LogLine, TextsAreQuotedEscapedAndCut) {
    struct Case {
        const char *name;
        Text text;
        // What follows the "x" of the line, the separating space included.
        std::string expected;
    };
    // The zero character is added as Text(1, u'\0') because a literal would end there. A lone
    // surrogate has no UTF-8 form and becomes U+FFFD (EF BF BD). In the last case three characters
    // are over the limit, so the text ends with an ellipsis and (+3), still inside the closing
    // quote.
    const Case cases[] = {
        {"plain", u"Sok 1 l", R"( "Sok 1 l")"},
        {"quote and backslash", u"a\"b\\c", R"( "a\"b\\c")"},
        {"line ends and tab", u"1\n2\r\t", R"( "1\n2\r\t")"},
        {"other control characters", Text(u"\x01\x1F\x7F") + Text(1, u'\0'),
         R"( "\x01\x1F\x7F\x00")"},
        {"Cyrillic in UTF-8", u"\x0425\x043B\x0435\x0431", " \"\xD0\xA5\xD0\xBB\xD0\xB5\xD0\xB1\""},
        {"a pair of surrogates", u"\xD83D\xDE00", " \"\xF0\x9F\x98\x80\""},
        {"a lone surrogate", Text(1, char16_t(0xD800)) + u"x", " \"\xEF\xBF\xBDx\""},
        {"cut after the longest text", Text(supportlog::kMaxText + 3, u'a'),
         " \"" + std::string(supportlog::kMaxText, 'a') + "\xE2\x80\xA6(+3)\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Line("x").text(c.text).str(), "x" + c.expected) << c.name;
    }
}

// A command that begins with "01," or "U1," has its second field replaced by one star per
// character, so 5823 gives four stars and 12345678 gives eight. The near misses stay readable:
// "05823" has the leading 0 but not the "1,", and "11,5823,1" has the fields but another first
// character.
TEST(LogLine, ThePasswordOfTheOpeningCommandsIsMaskedAndNothingElse) {
    struct Case {
        Text command;
        std::string expected;
    };
    const Case cases[] = {
        {u"01,5823,1", R"(c="01,****,1")"},         {u"U1,5823,1", R"(c="U1,****,1")"},
        {u"01,12345678,1", R"(c="01,********,1")"}, {u"05823", R"(c="05823")"},
        {u"11,5823,1", R"(c="11,5823,1")"},         {u"A5823", R"(c="A5823")"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Line("x").command("c", c.command).str(), "x " + c.expected);
    }
}

TEST(LogLine, NumbersBytesAndTime) {
    // A float is written in its short form: 0.1f must not show the digits it gains when widened to
    // double (0.100000001...).
    EXPECT_EQ(Line("x").number("f", 0.1f).number("g", 35.5f).number("i", int64_t{-7}).str(),
              "x f=0.1 g=35.5 i=-7");
    const uint8_t status[] = {0x80, 0x81, 0xBC};
    EXPECT_EQ(Line("x").bytes("status", status).str(), "x status=80 81 BC");
    EXPECT_EQ(Line("x").elapsed(std::chrono::microseconds(1234)).str(), "x 1.234 ms");
    using namespace std::chrono;
    // A calendar day plus a time of day gives a fixed instant. The one-digit month, day, minute
    // and second check the zero padding, and the microseconds keep all six digits.
    const sys_days day = year(2024) / March / 5;
    EXPECT_EQ(korvan::utcStamp(system_clock::time_point(day + 14h + 7min + 9s + 123456us)),
              "2024-03-05T14:07:09.123456Z");
}

// Unset and empty differ for the bound but not for the path: an unset bound quietly takes the
// default, while an empty one is invalid. Both limits, 4096 and 1073741824, are accepted, and one
// step outside either is refused. Signs, spaces, units and a number too large for 64 bits are
// refused too. A bad bound never costs the path, so logging still goes on with the default size.
TEST(LogSettings, PathAndBound) {
    struct Case {
        std::optional<std::string> path, max;
        std::string expectedPath;
        uint64_t expectedMax;
        bool invalid;
    };
    const uint64_t def = supportlog::kDefaultMaxBytes;
    const Case cases[] = {
        {std::nullopt, std::nullopt, "", def, false},
        {"", std::nullopt, "", def, false},
        {"/tmp/k.log", std::nullopt, "/tmp/k.log", def, false},
        {"k.log", "4096", "k.log", 4096, false},
        {"k.log", "1073741824", "k.log", 1073741824, false},
        {"k.log", "4095", "k.log", def, true},
        {"k.log", "1073741825", "k.log", def, true},
        {"k.log", "-5000", "k.log", def, true},
        {"k.log", "+5000", "k.log", def, true},
        {"k.log", " 5000", "k.log", def, true},
        {"k.log", "5000 ", "k.log", def, true},
        {"k.log", "1MB", "k.log", def, true},
        {"k.log", "", "k.log", def, true},
        {"k.log", "99999999999999999999999", "k.log", def, true},
    };
    for (const Case &c : cases) {
        const supportlog::Settings s = supportlog::parseSettings(c.path, c.max);
        EXPECT_EQ(s.path, c.expectedPath);
        EXPECT_EQ(s.maxBytes, c.expectedMax) << c.max.value_or("(unset)");
        EXPECT_EQ(s.maxBytesInvalid, c.invalid) << c.max.value_or("(unset)");
    }
}

TEST(LogFile, NoFileEverPassesTheBoundAndTheNewestLinesAreKept) {
    LogFolder folder;
    const std::string file = folder.path("k.log");
    constexpr uint64_t kBound = 4096;
    supportlog::FileSink sink(file, kBound);
    std::vector<std::string> written;
    for (int i = 0; i < 300; ++i) {
        // Lengths from 0 to 96 x's make the files fill up at uneven places. The 300 lines come to
        // nearly 17,000 bytes with their newlines, over four times the bound, so the sink has to
        // start a new file several times.
        std::string line = "line " + std::to_string(i) + " " + std::string(i % 97, 'x');
        sink.write(line);
        written.push_back(line);
        // Checked after every write, since a file that passed the bound for a moment could be back
        // under it by the end of the loop.
        ASSERT_LE(fs::file_size(file), kBound) << i;
        if (fs::exists(file + ".1")) {
            ASSERT_LE(fs::file_size(file + ".1"), kBound) << i;
        }
    }
    // Two files at most, the older one holding the lines just before the
    // newer one's, together the last lines written, in order.
    size_t files = 0;
    // Counts whatever lies in the folder, so a third file is noticed under any name.
    for (const auto &entry : fs::directory_iterator(folder.dir())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2u);
    // The older file goes first, which puts the kept lines in the order they were written.
    std::vector<std::string> kept = linesOf(file + ".1");
    for (const std::string &l : linesOf(file)) {
        kept.push_back(l);
    }
    // These two checks protect the comparison below: an empty list would match trivially, and a
    // list longer than what was written would move the start of the range before written.begin().
    ASSERT_FALSE(kept.empty());
    ASSERT_LE(kept.size(), written.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.end() - kept.size()));
    // The bound is used: more than half of it is kept in each file.
    EXPECT_GT(fs::file_size(file + ".1"), kBound / 2);

    // A line longer than the bound is cut to it.
    sink.write(std::string(3 * kBound, 'L'));
    // The newline counts towards the bound: of 12288 characters 4095 stay, and the newline makes
    // 4096. The file holds nothing else, so the earlier lines had to leave it first.
    EXPECT_EQ(fs::file_size(file), kBound);
    EXPECT_EQ(readFile(file), std::string(kBound - 1, 'L') + "\n");
}

TEST(LogFile, AFileThatCannotBeWrittenLosesTheLineAndNothingElse) {
    LogFolder folder;
    // The sink must neither throw nor create the missing folder; a failing log may not disturb the
    // caller.
    supportlog::FileSink sink(folder.path("missing-folder/k.log"), 4096);
    EXPECT_NO_THROW(sink.write("a line"));
    EXPECT_FALSE(fs::exists(folder.path("missing-folder")));
}

TEST(LogFile, AnInvalidBoundIsSaidInTheLogWithoutItsValue) {
    LogFolder folder;
    const std::string file = folder.path("k.log");
    SettingGuard log("KASIX_LOG", file.c_str());
    SettingGuard bound("KASIX_LOG_MAX_BYTES", "12x34");
    // An invalid bound does not switch the log off. The notice is in the file as soon as the log
    // is opened, before any caller writes a line.
    ASSERT_NE(supportlog::openConfigured(), nullptr);
    const std::string text = readFile(file);
    EXPECT_NE(text.find("KASIX_LOG_MAX_BYTES is not a whole number in 4096..1073741824; the "
                        "default 8388608 applies"),
              std::string::npos)
        << text;
    // The notice names the setting, the allowed range and the default, but the rejected value must
    // not be copied into the log.
    EXPECT_EQ(text.find("12x34"), std::string::npos);
}

// ---- the driver's lines, through the test double --------------------------

class DriverLog : public kasix_test::KasixTest {
protected:
    // The order of these members matters. They are built from top to bottom: the file name needs
    // the folder, and the log setting needs the file name. They are destroyed in reverse, so the
    // settings are put back before the folder is removed.
    LogFolder folder;
    std::string file = folder.path("kasix.log");
    SettingGuard log{"KASIX_LOG", file.c_str()};
    SettingGuard password{"KASIX_OPERATOR_PASSWORD", "4711"};
    SettingGuard port{"KORVAN_PORT1", "/dev/ttyPrinterOfTheShop"};

    // Drops the stamp and the object name, which change from run to run, and leaves the part that
    // can be compared with fixed texts.
    std::vector<std::string> bodies() {
        std::vector<std::string> out;
        for (const std::string &l : linesOf(file)) {
            out.push_back(parts(l).text);
        }
        return out;
    }
};

TEST_F(DriverLog, ASaleWritesOneLinePerCallAndPerExchange) {
    kasix_test::FixedClock clk(10);
    kasix::Kasix sale(&clk, nullptr);
    korvan.setInitResult(3);
    ASSERT_EQ(sale.InicirajPort(1), 3);
    // Status bytes 80 81 82 83 84 88: bits raised in bytes 1, 2, 4 and 5
    // (byte 3 has no lines).
    const std::string st = "\x80\x81\x82\x83\x84\x88";
    // Answers are used up in the order they are queued, one per exchange that reaches the library.
    // The explicit lengths keep the closing zero byte inside the strings; the log shows neither
    // the one after the data nor the one after the status.
    korvan.answer(0, std::string("00042\0", 6), st + '\0');
    korvan.answer(0, std::string("0001,0000000071.00\0", 19), st + '\0');
    // A time-out brings no data and no status, so its exchange line ends after the meaning of the
    // code.
    korvan.answer(-1);
    korvan.answer(0, std::string("000001\0", 7), std::string("\x80\x80\x80\x80\x80\x80\0", 7));
    ASSERT_TRUE(sale.PocniSmetka(rez, status));
    ASSERT_TRUE(sale.PecatiRed(u"\x0425\x043B\x0435\x0431", 2, 35.5f, 18, rez, status));
    EXPECT_FALSE(sale.PlakanjeNaSmetka(u"Blagodarime", u"", rez, status));
    // NaN is refused before a command is built. The call uses no queued answer and no sequence
    // number, which is why the next exchange is 45, straight after 44.
    EXPECT_THROW(sale.PecatiRed(u"x", 1, std::nanf(""), 18, rez, status), platform::Failure);
    ASSERT_TRUE(sale.ZatvaranjeNaSmetka(rez, status));
    sale.ZatvoriPort();
    // This object counts for itself from the same clock, so its refused exchange is numbered 42
    // again.
    kasix::Kasix closed(&clk, nullptr); // no port: refused before the library
    EXPECT_FALSE(closed.PratiSirovaKomanda(u"J"));

    // Each entry is named byte.bit, both counted from 0: 81 in byte 1 has bit 0 (1.0), 82 in byte
    // 2 has bit 1 (2.1), 84 in byte 4 has bit 2 (4.2) and 88 in byte 5 has bit 3 (5.3). Bit 7, set
    // in every byte, is not reported.
    const std::string raised =
        "raised=\"1.0 Prepolnuvanje na polinja; 2.1 Hartijata e pri kraj; "
        "4.2 Ako nema modul na fisk.memorija; 5.3 Printerot e fiskaliziran\"";
    // An exchange or library line comes before the line of the call that caused it, because the
    // call's line carries the result and is written when the call ends.
    const std::vector<std::string> expected = {
        "InitComm port=1 -> 3 KORVAN_OK \"completed\"",
        "call InicirajPort PortNum=1 -> 3",
        "exchange seq=42 command=\"01,****,1\" -> WriteCommand 0 KORVAN_OK \"completed\" "
        "data=\"00042\" status=80 81 82 83 84 88 " +
            raised,
        "call PocniSmetka -> true",
        "exchange seq=43 command=\"1\xD0\xA5\xD0\xBB\xD0\xB5\xD0\xB1\\t\xD0\x90+35.50*2.000\" -> "
        "WriteCommand 0 KORVAN_OK \"completed\" data=\"0001,0000000071.00\" "
        "status=80 81 82 83 84 88 " +
            raised,
        "call PecatiRed Opis=\"\xD0\xA5\xD0\xBB\xD0\xB5\xD0\xB1\" Kolic=2 Cena=35.5 ProcDanok=18 "
        "-> true",
        "exchange seq=44 command=\"5Blagodarime\\t\" -> WriteCommand -1 KORVAN_E_TIMEOUT "
        "\"time-out: no answer from the printer, after every resend\"",
        "call PlakanjeNaSmetka Poraka1=\"Blagodarime\" Poraka2=\"\" -> false",
        "call PecatiRed Opis=\"x\" Kolic=1 Cena=nan ProcDanok=18 failed 0x800A0005 \"The number "
        "is not a number (NaN)\"",
        "exchange seq=45 command=\"8\" -> WriteCommand 0 KORVAN_OK \"completed\" data=\"000001\" "
        "status=80 80 80 80 80 80",
        "call ZatvaranjeNaSmetka -> true",
        "CloseComm handle=3 -> 0 KORVAN_OK \"completed\"",
        "call ZatvoriPort -> 0",
        "exchange seq=42 command=\"J\" not sent: no open port",
        "call PratiSirovaKomanda Komanda=\"J\" -> false",
    };
    const std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), expected.size()) << readFile(file);
    for (size_t i = 0; i < got.size(); ++i) {
        // Every line but the refused exchange ends with its time.
        std::string g = got[i];
        // For "call ZatvoriPort -> 0 0.012 ms" this finds the last " ms", then the space before
        // 0.012, and leaves "call ZatvoriPort -> 0". A line without a time fails the assertion.
        const size_t ms = g.rfind(" ms");
        if (expected[i].find("not sent") == std::string::npos) {
            ASSERT_EQ(ms, g.size() - 3) << g;
            g = g.substr(0, g.rfind(' ', ms - 1));
        }
        EXPECT_EQ(g, expected[i]);
    }
    // Each line starts with its time stamp and the object's own name.
    const std::vector<std::string> raw = linesOf(file);
    const Parts first = parts(raw.front()), last = parts(raw.back());
    EXPECT_EQ(first.stamp.size(), 27u) << first.stamp;
    EXPECT_EQ(first.stamp.back(), 'Z');
    EXPECT_EQ(first.object.rfind("Kasix#", 0), 0u);
    // The last two lines belong to the second object, so the third from the end is the first
    // object's ZatvoriPort: its name held from the first line to the last.
    EXPECT_EQ(parts(raw[raw.size() - 3]).object, first.object);
    EXPECT_NE(last.object, first.object); // the second object
    // No setting's value is in the log: not the password, not the port's
    // device, not the log's own file name.
    const std::string text = readFile(file);
    // Stamps are taken out first because their microseconds could contain 4711 by chance.
    EXPECT_EQ(test_support::withoutTimeStamps(text).find("4711"), std::string::npos);
    EXPECT_EQ(text.find("ttyPrinterOfTheShop"), std::string::npos);
    EXPECT_EQ(text.find("kasix.log"), std::string::npos);
}

TEST_F(DriverLog, OnlyTheOutermostCallIsWritten) {
    kasix::Kasix k2(&clock, nullptr);
    korvan.setInitResult(2);
    k2.InicirajPort(1);
    korvan.answer(0, std::string("\x81\x80\x80\x80\x80\x80\0", 7), "");
    const Text lines = k2.DijagnostikaEkran(rez, status);
    EXPECT_EQ(lines, u"0.0 Sintaksna greska \r\n");
    size_t calls = 0;
    for (const std::string &b : bodies()) {
        // Adds one for each line that starts with "call "; exchange and InitComm lines are not
        // counted.
        calls += b.rfind("call ", 0) == 0;
        EXPECT_EQ(b.find("DijagnostikaPrevedi"), std::string::npos) << b;
    }
    EXPECT_EQ(calls, 2u); // InicirajPort, DijagnostikaEkran
}

// An object keeps the log it has until InicirajPort reads the setting again. That call's own lines
// already go to the new file, and with the setting unset it and later calls write nothing.
TEST_F(DriverLog, TheSettingIsReadAgainAtEachOpening) {
    kasix::Kasix k2(&clock, nullptr);
    k2.VerzijaKasix();
    const std::string other = folder.path("other.log");
    {
        SettingGuard moved("KASIX_LOG", other.c_str());
        k2.InicirajPort(1);
        k2.VerzijaKasix();
    }
    {
        SettingGuard off("KASIX_LOG", nullptr);
        k2.InicirajPort(1);
        k2.VerzijaKasix();
    }
    EXPECT_EQ(bodies().size(), 1u);       // the first VerzijaKasix
    EXPECT_EQ(linesOf(other).size(), 3u); // InitComm, InicirajPort, VerzijaKasix
    // The object keeps its name across files.
    EXPECT_EQ(parts(linesOf(file)[0]).object, parts(linesOf(other)[0]).object);
}

TEST(DriverLogOff, NothingIsWrittenAnywhere) {
    LogFolder folder;
    SettingGuard log("KASIX_LOG", nullptr);
    const fs::path cwd = fs::current_path();
    // The empty folder becomes the working directory, so a log written under some default relative
    // name would land where the last check looks.
    fs::current_path(folder.dir());
    {
        // The inner block ends the driver object and the double before the folder is checked, so
        // anything written on destruction would be seen as well.
        kasix_test::Double korvan;
        ASSERT_TRUE(korvan.found());
        korvan.reset();
        kasix_test::FixedClock clock(1);
        kasix::Kasix k(&clock, nullptr);
        k.InicirajPort(1);
        Text r, s;
        k.PocniSmetka(r, s);
        k.ZatvoriPort();
    }
    // The working directory is put back before the folder is removed at the end of the test, and
    // later tests start from the usual place.
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(folder.dir()));
}

} // namespace
