// The command channel through the real loader and the serial-library double:
// connection state, sequence numbers, the outcomes of one exchange, the answer
// buffers and the lazy loading of the library.
#include "KomModul.h"
#include "codepage/codepage.h"
#include "fixture.h"
#include "platform/memory.h"
#include "platform/serial_library.h"

#include <dlfcn.h>

using kasix::Text;
using kasix_test::Call;
using kasix_test::KasixTest;
using kasix_test::zeros256;

namespace {

// The order of the steps matters: first come calls that must not load the library, then
// InicirajPort, which must. The Double is made only after loaded() has turned true, and it then
// finds a single recorded call, so the earlier refusals did not reach the library.
TEST(Loading, TheLibraryIsLoadedAtTheFirstCallOfOneOfItsFunctions) {
    auto loaded = [] {
        // RTLD_NOLOAD loads nothing: dlopen returns null unless the library is already in the
        // process. A handle it does return adds a reference, which dlclose gives back, so asking
        // does not keep the library loaded.
        void *h = dlopen("libKorvan.so", RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr) {
            dlclose(h);
        }
        return h != nullptr;
    };
    // With the library already in the process, the check below that it is still absent could not
    // hold.
    if (loaded()) {
        GTEST_SKIP() << "another test of this process loaded the library already; "
                        "ctest runs this test in a process of its own";
    }
    kasix_test::FixedClock clock(10);
    kasix::Kasix k(&clock, nullptr);
    EXPECT_EQ(k.VerzijaKasix(), u"8208/140508");
    Text r, s;
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", r, s)); // port never opened: no call
    EXPECT_EQ(k.ZatvoriPort(), -1);
    EXPECT_FALSE(loaded());
    EXPECT_EQ(k.InicirajPort(2), 1); // the double's InitComm answers 1
    EXPECT_TRUE(loaded());
    kasix_test::Double korvan;
    ASSERT_TRUE(korvan.found());
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, KD_INIT);
    EXPECT_EQ(calls[0].argument, 2);
}

// Zero in sekvBroj means that no number was taken yet. Numbers in use start at 32, so the two
// cannot be confused.
TEST_F(KasixTest, FreshObjectHasItsThreeFieldsAtZero) {
    EXPECT_EQ(k.sekvBroj(), 0);
    EXPECT_EQ(k.tekovenPort(), 0);
    EXPECT_EQ(k.portHandle(), 0);
}

TEST_F(KasixTest, InicirajPortPassesThePortAndReturnsTheHandleUnchanged) {
    // Zero and negative handles are stored and returned like good ones; it is the sending of a
    // command that refuses them later. The last value is written as a subtraction because
    // 2147483648 does not fit an int.
    for (int32_t handle : {5, 0, -7, 2147483647, -2147483647 - 1}) {
        korvan.reset();
        korvan.setInitResult(handle);
        EXPECT_EQ(k.InicirajPort(200), handle);
        EXPECT_EQ(k.portHandle(), handle);
        EXPECT_EQ(k.tekovenPort(), 200);
        auto calls = korvan.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, KD_INIT);
        EXPECT_EQ(calls[0].argument, 200);
    }
}

TEST_F(KasixTest, ZatvoriPortOnAFreshObjectCallsNothing) {
    EXPECT_EQ(k.ZatvoriPort(), -1);
    EXPECT_TRUE(korvan.calls().empty());
}

TEST_F(KasixTest, ZatvoriPortReturnsCloseCommAndKeepsTheFields) {
    korvan.setInitResult(9);
    k.InicirajPort(3);
    korvan.setCloseResult(-42);
    EXPECT_EQ(k.ZatvoriPort(), -42);
    korvan.setCloseResult(0);
    EXPECT_EQ(k.ZatvoriPort(), 0); // a second close calls CloseComm again
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, KD_CLOSE);
    // CloseComm gets the stored handle 9, not the port number 3.
    EXPECT_EQ(calls[1].argument, 9);
    EXPECT_EQ(calls[2].kind, KD_CLOSE);
    EXPECT_EQ(calls[2].argument, 9);
    EXPECT_EQ(k.tekovenPort(), 3);
    EXPECT_EQ(k.portHandle(), 9);
    // Commands after the close still go out with the old handle.
    EXPECT_TRUE(k.PratiKomandaSoRezultatFlex(u"J", rez, status));
    EXPECT_EQ(korvan.calls().back().argument, 9);
}

// ZatvoriPort goes by the port number, not by the handle: port 0 looks the same as no port opened,
// so CloseComm is not called although InitComm was.
TEST_F(KasixTest, PortZeroOpensButNeverCloses) {
    korvan.setInitResult(-1);
    EXPECT_EQ(k.InicirajPort(0), -1);
    EXPECT_EQ(k.ZatvoriPort(), -1);
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, KD_INIT);
    EXPECT_EQ(calls[0].argument, 0);
}

// The counterpart of port 0: handle -3 is bad for commands, so the J is refused without a call,
// but port 4 is set and the close passes -3 on. The two recorded calls are the InitComm and the
// CloseComm.
TEST_F(KasixTest, AFailedOpenWithAPortStillClosesWithItsValue) {
    korvan.setInitResult(-3);
    k.InicirajPort(4);
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", rez, status));
    k.ZatvoriPort();
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, KD_CLOSE);
    EXPECT_EQ(calls[1].argument, -3);
}

TEST_F(KasixTest, VerzijaKasix) {
    EXPECT_EQ(k.VerzijaKasix(), u"8208/140508");
}

TEST_F(KasixTest, FirstSequenceNumberComesFromTheClockThenCounts) {
    open();
    // The first number is 32 plus the seconds of the clock: 45 gives 77, 0 gives 32, 59 gives 91.
    // The next command adds one.
    for (int seconds : {45, 0, 59}) {
        kasix_test::FixedClock c(seconds);
        kasix::Kasix fresh(&c, nullptr);
        korvan.setInitResult(7);
        fresh.InicirajPort(1);
        korvan.reset();
        fresh.PratiSirovaKomanda(u"J");
        fresh.PratiSirovaKomanda(u"J");
        auto calls = korvan.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].seq, 32 + seconds);
        EXPECT_EQ(calls[1].seq, 33 + seconds);
        EXPECT_EQ(fresh.sekvBroj(), 33 + seconds);
    }
}

TEST_F(KasixTest, SequenceWrapsAfter126AndNever127) {
    clock.set(59); // first number 91
    open();
    std::vector<int> seen;
    // 200 commands from 91 on pass the wrap twice: 36 numbers reach 126, then a full cycle of 95
    // runs from 32 to 126, and the remaining 69 start at 32 again.
    for (int i = 0; i < 200; ++i) {
        k.PratiSirovaKomanda(u"J");
    }
    for (const Call &c : korvan.calls()) {
        seen.push_back(c.seq);
    }
    ASSERT_EQ(seen.size(), 200u);
    EXPECT_EQ(seen[0], 91);
    for (size_t i = 1; i < seen.size(); ++i) {
        int expected = seen[i - 1] == 126 ? 32 : seen[i - 1] + 1;
        ASSERT_EQ(seen[i], expected) << i;
        ASSERT_NE(seen[i], 127);
    }
    EXPECT_EQ(seen[35], 126);
    EXPECT_EQ(seen[36], 32);
    EXPECT_EQ(seen[36 + 95], 32); // the cycle has 95 values
}

// The number is taken before the checks of command and handle and before the exchange, so a
// refused or failed command uses one up: 77, 78 and 79 without a port, 80 for the failed exchange,
// 81 for the good one.
TEST_F(KasixTest, RefusedCallsStillTakeASequenceNumber) {
    // Port never opened: refused, yet numbered.
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", rez, status));
    EXPECT_EQ(k.sekvBroj(), 77);
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"", rez, status));
    EXPECT_EQ(k.sekvBroj(), 78);
    EXPECT_FALSE(k.PratiSirovaKomanda(u""));
    EXPECT_EQ(k.sekvBroj(), 79);
    korvan.setInitResult(7);
    k.InicirajPort(1);
    korvan.answer(-1);
    EXPECT_FALSE(k.PratiSirovaKomanda(u"J"));
    EXPECT_EQ(k.sekvBroj(), 80);
    EXPECT_TRUE(k.PratiSirovaKomanda(u"J"));
    EXPECT_EQ(korvan.calls().back().seq, 81); // the counter ran on across the open
}

// Handle and counter belong to the object: k2 counts from 32 by its own clock at 0 seconds, while
// k goes from 77 to 78 as if the command in between had not happened.
TEST_F(KasixTest, EachObjectHasItsOwnFields) {
    kasix_test::FixedClock other(0);
    kasix::Kasix k2(&other, nullptr);
    korvan.setInitResult(5);
    k.InicirajPort(1);
    korvan.setInitResult(6);
    k2.InicirajPort(2);
    korvan.reset();
    k.PratiSirovaKomanda(u"A");
    k2.PratiSirovaKomanda(u"B");
    k.PratiSirovaKomanda(u"C");
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argument, 5);
    EXPECT_EQ(calls[0].seq, 77);
    EXPECT_EQ(calls[1].argument, 6);
    EXPECT_EQ(calls[1].seq, 32);
    EXPECT_EQ(calls[2].seq, 78);
}

TEST_F(KasixTest, CommandBeforeOpeningLeaves256ZerosAndCallsNothing) {
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", rez, status));
    // The refused command still overwrites the caller's texts, here with 256 zero characters
    // rather than an empty text.
    EXPECT_EQ(rez, zeros256());
    EXPECT_EQ(status, zeros256());
    EXPECT_TRUE(korvan.calls().empty());
}

TEST_F(KasixTest, EmptyCommandTexts) {
    open();
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"", rez, status));
    EXPECT_EQ(rez, u"Parametarot vlez e cmd+data, znaci -mora- da bide min. 1 znak dolg");
    EXPECT_EQ(status, u"GRESNA vrednost za parametarot vlez");
    EXPECT_FALSE(k.PratiSirovaKomanda(u""));
    EXPECT_TRUE(korvan.calls().empty());
}

// Every outcome of one exchange, by IzvrsiKomanda itself with the real loader.
struct Outcome {
    const char *name;
    int32_t handle;
    int seq;
    Text command;
    // False queues no answer, for rows that must be refused before the library is called.
    bool scripted;
    // Negative means a failed exchange; zero and above mean success.
    int16_t result;
    std::string data;
    std::string statusBytes;
    bool expected;
    Text rezultat;
    Text izlezenStatus;
    bool sent;
};

TEST_F(KasixTest, EveryOutcomeOfOneExchange) {
    const Text seqError = u"Sekventniot broj MORA da pripagja vo intervalot od [32,127]";
    const Text emptyError = u"Parametarot vlez e cmd+data, znaci -mora- da bide min. 1 znak dolg";
    const std::string long300(300, 'x');
    const std::string full512(512, 'y'); // no terminating zero at all
    const Outcome cases[] = {
        {"seq 0", 7, 0, u"J", false, 0, "", "", false, seqError, u"GRESEN Sekventen broj", false},
        {"seq 31", 7, 31, u"J", false, 0, "", "", false, seqError, u"GRESEN Sekventen broj", false},
        {"seq 128", 7, 128, u"J", false, 0, "", "", false, seqError, u"GRESEN Sekventen broj",
         false},
        {"seq 255", 7, 255, u"J", false, 0, "", "", false, seqError, u"GRESEN Sekventen broj",
         false},
        {"seq before empty", 7, 20, u"", false, 0, "", "", false, seqError,
         u"GRESEN Sekventen broj", false},
        {"empty before handle", 0, 40, u"", false, 0, "", "", false, emptyError,
         u"GRESNA vrednost za parametarot vlez", false},
        {"handle 0", 0, 40, u"J", false, 0, "", "", false, zeros256(), zeros256(), false},
        {"handle -1", -1, 40, u"J", false, 0, "", "", false, zeros256(), zeros256(), false},
        {"result -1", 7, 40, u"J", true, -1, std::string("D\0", 2), std::string("S\0", 2), false,
         u"Neuspeshno prakjanje/primanje na podatoci", u"GRESKA", true},
        {"result -32768", 7, 40, u"J", true, -32768, "", "", false,
         u"Neuspeshno prakjanje/primanje na podatoci", u"GRESKA", true},
        {"result 0", 7, 40, u"J", true, 0, std::string("abc\0", 4), std::string("\x80\x81\0", 3),
         true, u"abc", u"\x0402\x0403", true},
        {"result 5", 7, 40, u"J", true, 5, std::string("ok\0", 3), "", true, u"ok", u"", true},
        {"nothing written", 7, 40, u"J", true, 0, "", "", true, u"", u"", true},
        {"seq 32", 7, 32, u"J", true, 0, "", "", true, u"", u"", true},
        {"seq 127", 7, 127, u"J", true, 0, "", "", true, u"", u"", true},
        {"300 bytes", 7, 40, u"J", true, 0, long300 + '\0', "", true, Text(255, u'x'), u"", true},
        {"512 bytes unterminated", 7, 40, u"J", true, 0, full512, full512, true, Text(255, u'y'),
         Text(255, u'y'), true},
        {"zero ends the part", 7, 40, u"J", true, 0, std::string("ab\0cd", 5), "", true, u"ab", u"",
         true},
        {"byte C0", 7, 40, u"J", true, 0, std::string("\xC0\0", 2), "", true, u"\x0410", u"", true},
    };
    for (const auto &c : cases) {
        korvan.reset();
        if (c.scripted) {
            korvan.answer(c.result, c.data, c.statusBytes);
        }
        Text r = u"old", s = u"old";
        kasix::KomModul::Ishod ishod;
        bool ok = kasix::KomModul::IzvrsiKomanda(platform::systemSerialLibrary(), c.handle,
                                                 static_cast<uint8_t>(c.seq), c.command, r, s,
                                                 codepage::activeCodePage(), ishod);
        EXPECT_EQ(ok, c.expected) << c.name;
        EXPECT_EQ(ishod.odbieno == nullptr, c.sent) << c.name;
        EXPECT_EQ(ishod.kod, c.sent ? c.result : 0) << c.name;
        EXPECT_FALSE(ishod.greskaNaVcituvac) << c.name;
        EXPECT_EQ(r, c.rezultat) << c.name;
        EXPECT_EQ(s, c.izlezenStatus) << c.name;
        auto calls = korvan.calls();
        ASSERT_EQ(calls.size(), c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            EXPECT_EQ(calls[0].argument, c.handle) << c.name;
            EXPECT_EQ(calls[0].seq, c.seq) << c.name;
            EXPECT_EQ(calls[0].command, "J") << c.name;
            EXPECT_TRUE(calls[0].dataZeroed) << c.name;
            EXPECT_TRUE(calls[0].statusZeroed) << c.name;
            EXPECT_TRUE(calls[0].distinct) << c.name;
        }
    }
}

TEST_F(KasixTest, EveryByteComesBackAsItsCharacterAndGoesOutAsItself) {
    open();
    const codepage::CodePage &page = *codepage::CodePage::byNumber(1251);
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    korvan.answer(0, all + '\0', "");
    ASSERT_TRUE(k.PratiKomandaSoRezultatFlex(u"J", rez, status));
    ASSERT_EQ(rez.size(), 255u);
    EXPECT_EQ(rez, page.decode(all));
    // Sent back as a command, every character goes out as its own byte.
    ASSERT_TRUE(k.PratiKomandaSoRezultatFlex(rez, rez, status));
    EXPECT_EQ(korvan.commands().back(), all);
}

TEST_F(KasixTest, TheAnswerBuffersAreTheAnswerTextsThemselves) {
    open();
    // The same text for both parts of the answer: the library still gets two
    // separate zero-filled buffers, and the text ends as the status part.
    Text same = u"x";
    // The two parts differ, so the final text shows that the status is stored after the data.
    korvan.answer(0, std::string("data\0", 5), std::string("stat\0", 5));
    EXPECT_TRUE(k.PratiKomandaSoRezultatFlex(u"J", same, same));
    EXPECT_EQ(same, u"stat");
    // The command text may be one of the answer texts.
    Text cmd = u"G";
    EXPECT_TRUE(k.PratiKomandaSoRezultatFlex(cmd, cmd, status));
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].distinct && calls[0].dataZeroed && calls[0].statusZeroed);
    EXPECT_EQ(calls[1].command, "G");
    EXPECT_TRUE(calls[1].distinct && calls[1].dataZeroed && calls[1].statusZeroed);
}

TEST_F(KasixTest, ProcitajStringStopsAtZeroOrAfter255Bytes) {
    const codepage::CodePage &page = *codepage::CodePage::byNumber(1251);
    std::string buffer(512, 'z');
    EXPECT_EQ(kasix::KomModul::ProcitajString(platform::addressOf(buffer.data()), page),
              Text(255, u'z'));
    buffer[10] = '\0';
    EXPECT_EQ(kasix::KomModul::ProcitajString(platform::addressOf(buffer.data()), page),
              Text(10, u'z'));
    buffer[0] = '\0';
    EXPECT_EQ(kasix::KomModul::ProcitajString(platform::addressOf(buffer.data()), page), u"");
    buffer[0] = '\xC1';
    buffer[1] = '\0';
    EXPECT_EQ(kasix::KomModul::ProcitajString(platform::addressOf(buffer.data())), u"\x0411");
}

} // namespace
