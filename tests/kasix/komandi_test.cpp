// Every command on the wire, byte for byte, through the real loader; the
// checks that refuse without sending; the operator password setting.
#include "fixture.h"

#include <cmath>
#include <functional>
#include <limits>

using kasix::Kasix;
using kasix::Text;
using kasix_test::expectFailure;
using kasix_test::KasixTest;
using kasix_test::SettingGuard;
using platform::FailureCode;

namespace {

// One call as a user of Kasix makes it, with the exact bytes expected on the wire. The same table
// serves the byte-for-byte test on an open port and the numbering test on a port that was not
// opened.
struct Layout {
    const char *name;
    // Returns whether the call succeeded; methods that answer with a text are wrapped to give a
    // bool too.
    std::function<bool(Kasix &, Text &, Text &)> send;
    std::vector<std::string> wire; // the command bytes of each WriteCommand, in order
};

// 23 characters: it fits the 25 of a line without a quantity, but not the 19 that the first line
// has when a quantity follows.
const Text kSok = u"Sok od portokal 1 litar";

std::vector<Layout> layouts() {
    // Lengths chosen around the line limits: 25 letters just fill a line, 30 run over into a
    // second one, and 60 exceed even 19 plus 25, so the last 16 letters are dropped.
    const Text p25(25, u'P'), p30 = Text(30, u'Q'), p60 = Text(60, u'R');
    // The blank is character 20, just behind the 19 of a first line with quantity. It is no break
    // point there, so the text is cut after the 19 letters and the second line starts with the
    // blank.
    const Text p19b = Text(19, u'S') + u" tail";
    // A sale line is 1, the text, a tab, the tax byte, a plus and the price, then * and the
    // quantity unless it is about 1: 0.99995 and -1 are left out, 1.0002 is sent as *1.000. A
    // quantity loses its sign, so -2.5 gives *2.500, while a price keeps it, as in +-3.50. Amounts
    // have two decimals and no leading zero: 0.125 gives .13. Tax 15 or 18 gives byte 0xC0, 5 and
    // 14.99 give 0xC1, 0 gives 0xC2. Text breaks at the last blank that fits, and that blank is
    // dropped.
    return {
        // Receipts and cash entry.
        {"PocniSmetka",
         [](Kasix &k, Text &r, Text &s) { return k.PocniSmetka(r, s); },
         {"01,5823,1"}},
        {"PocniStornoSmetka",
         [](Kasix &k, Text &r, Text &s) { return k.PocniStornoSmetka(r, s); },
         {"U1,5823,1"}},
        {"ZatvaranjeNaSmetka",
         [](Kasix &k, Text &r, Text &s) { return k.ZatvaranjeNaSmetka(r, s); },
         {"8"}},
        {"ZatvaranjeNaStornoSmetka",
         [](Kasix &k, Text &r, Text &s) { return k.ZatvaranjeNaStornoSmetka(r, s); },
         {"V"}},
        {"VnesPari 1500",
         [](Kasix &k, Text &r, Text &s) { return k.VnesPari(1500, r, s); },
         {"F1500.00"}},
        {"VnesPari 0", [](Kasix &k, Text &r, Text &s) { return k.VnesPari(0, r, s); }, {"F.00"}},
        {"VnesPari -5",
         [](Kasix &k, Text &r, Text &s) { return k.VnesPari(-5, r, s); },
         {"F-5.00"}},
        {"VnesPari 0.125",
         [](Kasix &k, Text &r, Text &s) { return k.VnesPari(0.125f, r, s); },
         {"F.13"}},
        {"VnesPari 1e10",
         [](Kasix &k, Text &r, Text &s) { return k.VnesPari(1e10f, r, s); },
         {"F10000000000.00"}},
        // Sale lines.
        {"PecatiRed qty 1",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(kSok, 1, 45.5f, 18, r, s); },
         {"1Sok od portokal 1 litar\t\xC0+45.50"}},
        {"PecatiRed qty 2",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(kSok, 2, 45.5f, 18, r, s); },
         {"1Sok od portokal 1\nlitar\t\xC0+45.50*2.000"}},
        {"PecatiRedMK qty 1",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRedMK(kSok, 1, 45.5f, 18, r, s); },
         {"1Sok od portokal 1 litar\t@\xC0+45.50"}},
        {"PecatiRedMK qty 2",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRedMK(kSok, 2, 45.5f, 18, r, s); },
         {"1Sok od portokal 1\nlitar\t@\xC0+45.50*2.000"}},
        {"PecatiRed qty -1",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"Leb", -1, 30, 5, r, s); },
         {"1Leb\t\xC1+30.00"}},
        {"PecatiRed qty 0.99995",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"Leb", 0.99995f, 30, 5, r, s); },
         {"1Leb\t\xC1+30.00"}},
        {"PecatiRed qty 1.0002",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"Leb", 1.0002f, 30, 5, r, s); },
         {"1Leb\t\xC1+30.00*1.000"}},
        {"PecatiRed qty 0",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"Leb", 0, 30, 5, r, s); },
         {"1Leb\t\xC1+30.00*.000"}},
        {"PecatiRed qty -2.5",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"Leb", -2.5f, 30, 5, r, s); },
         {"1Leb\t\xC1+30.00*2.500"}},
        {"PecatiRed empty text, tax 0",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"", 1, 10, 0, r, s); },
         {"1\t\xC2+10.00"}},
        {"PecatiRed 30 letters qty 1",
         [p30](Kasix &k, Text &r, Text &s) { return k.PecatiRed(p30, 1, 1, 18, r, s); },
         {"1" + std::string(25, 'Q') + "\n" + std::string(5, 'Q') + "\t\xC0+1.00"}},
        {"PecatiRed 60 letters qty 2",
         [p60](Kasix &k, Text &r, Text &s) { return k.PecatiRed(p60, 2, 1, 18, r, s); },
         {"1" + std::string(19, 'R') + "\n" + std::string(25, 'R') + "\t\xC0+1.00*2.000"}},
        {"PecatiRed blank at 20 with qty",
         [p19b](Kasix &k, Text &r, Text &s) { return k.PecatiRed(p19b, 3, 1, 18, r, s); },
         {"1" + std::string(19, 'S') + "\n tail\t\xC0+1.00*3.000"}},
        {"PecatiRed 25 letters fit",
         [p25](Kasix &k, Text &r, Text &s) { return k.PecatiRed(p25, 1, 1, 15, r, s); },
         {"1" + std::string(25, 'P') + "\t\xC0+1.00"}},
        {"PecatiRed negative price",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"Popust", 1, -3.5f, 18, r, s); },
         {"1Popust\t\xC0+-3.50"}},
        {"PecatiRed tab and line feed kept",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiRed(u"  A\tB\nC  ", 1, 1, 14.99f, r, s); },
         {"1A\tB\nC\t\xC1+1.00"}},
        {"PecatiRed Cyrillic text",
         [](Kasix &k, Text &r, Text &s) {
             // Each of the three Cyrillic letters becomes one byte of code page 1251.
             return k.PecatiRed(u"\x041B\x0435\x0431", 1, 1, 18, r, s);
         },
         {"1\xCB\xE5\xE1\t\xC0+1.00"}},
        // Payments.
        {"PlakanjeNaSmetka empty",
         [](Kasix &k, Text &r, Text &s) { return k.PlakanjeNaSmetka(u"", u"", r, s); },
         {"5\t"}},
        {"PlakanjeNaSmetka leading blanks",
         [](Kasix &k, Text &r, Text &s) { return k.PlakanjeNaSmetka(u"   Hvala", u"", r, s); },
         {"5Hvala\t"}},
        {"PlakanjeNaSmetka trailing blanks kept",
         [](Kasix &k, Text &r, Text &s) { return k.PlakanjeNaSmetka(u"Hvala  ", u"", r, s); },
         {"5Hvala  \t"}},
        {"PlakanjeNaSmetka 40 characters",
         [](Kasix &k, Text &r, Text &s) {
             // Each text has a line of its own with 25 characters: what is over is cut off, and
             // the rest of the first does not move into the second.
             return k.PlakanjeNaSmetka(Text(40, u'M'), Text(30, u'N'), r, s);
         },
         {"5" + std::string(25, 'M') + "\n" + std::string(25, 'N') + "\t"}},
        {"PlakanjeNaSmetka only second",
         [](Kasix &k, Text &r, Text &s) { return k.PlakanjeNaSmetka(u"", u"Dovidenje", r, s); },
         {"5\nDovidenje\t"}},
        {"PlakanjeNaSmetka second blanks",
         [](Kasix &k, Text &r, Text &s) { return k.PlakanjeNaSmetka(u"Hvala", u"   ", r, s); },
         {"5Hvala\n\t"}},
        {"PlakanjeNaSmetkaSoNacin 250",
         [](Kasix &k, Text &r, Text &s) {
             return k.PlakanjeNaSmetkaSoNacin(u"", u"", u"P", 250.0f, r, s);
         },
         {"5\tP+250.00"}},
        {"PlakanjeNaSmetkaSoNacin empty method",
         [](Kasix &k, Text &r, Text &s) {
             return k.PlakanjeNaSmetkaSoNacin(u"", u"", u"", 12.0f, r, s);
         },
         {"5\t+12.00"}},
        {"PlakanjeNaSmetkaSoNacin method untrimmed, negative",
         [](Kasix &k, Text &r, Text &s) {
             // The leading blank of the text line goes, but the method keeps both its blanks. The
             // plus is a fixed part of the layout, so a negative amount comes out as +-3.00.
             return k.PlakanjeNaSmetkaSoNacin(u" Hvala", u"Dojdete pak", u" N ", -3.0f, r, s);
         },
         {"5Hvala\nDojdete pak\t N +-3.00"}},
        // Header text.
        {"PostNaslovSka line 1",
         [](Kasix &k, Text &r, Text &s) { return k.PostNaslovSka(u"  PRODAVNICA  ", 1, r, s); },
         {"+0PRODAVNICA"}},
        {"PostNaslovSka line 6",
         [](Kasix &k, Text &r, Text &s) { return k.PostNaslovSka(u"  PRODAVNICA  ", 6, r, s); },
         {"+5PRODAVNICA"}},
        {"PostNaslovSka empty line 3",
         [](Kasix &k, Text &r, Text &s) { return k.PostNaslovSka(u"", 3, r, s); },
         {"+2"}},
        {"PostNaslovSka blanks line 3",
         [](Kasix &k, Text &r, Text &s) { return k.PostNaslovSka(u"    ", 3, r, s); },
         {"+2"}},
        {"PostNaslovSka long text",
         [](Kasix &k, Text &r, Text &s) { return k.PostNaslovSka(Text(300, u'H'), 2, r, s); },
         {"+1" + std::string(300, 'H')}},
        // Daily reports.
        {"PecatiBezNuliranje",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiBezNuliranje(r, s); },
         {"E2"}},
        {"PecatiSoNuliranje",
         [](Kasix &k, Text &r, Text &s) { return k.PecatiSoNuliranje(r, s); },
         {"E1"}},
        {"DnevenEkran",
         [](Kasix &k, Text &r, Text &s) {
             // DnevenEkran returns an empty text on success, which is turned into the bool that
             // send has to give.
             float a = 0, b = 0, c = 0;
             return k.DnevenEkran(a, b, c, r, s).empty();
         },
         {"A"}},
        // Clock.
        {"Procitaj_DatumCas",
         [](Kasix &k, Text &r, Text &s) { return k.Procitaj_DatumCas(r, s) == r; },
         {">"}},
        {"Namesti_DatumCas 14:30",
         [](Kasix &k, Text &r, Text &s) { return k.Namesti_DatumCas(u"05-03-09", u"14:30", r, s); },
         {"=05-03-09 14:30"}},
        {"Namesti_DatumCas with seconds",
         [](Kasix &k, Text &r, Text &s) {
             // The time goes out as typed: its seconds are kept, and the neighbouring rows show
             // missing minutes and a blank-padded hour passing the check too.
             return k.Namesti_DatumCas(u"05-03-09", u"14:30:15", r, s);
         },
         {"=05-03-09 14:30:15"}},
        {"Namesti_DatumCas minutes missing",
         [](Kasix &k, Text &r, Text &s) { return k.Namesti_DatumCas(u"05-03-09", u"14:", r, s); },
         {"=05-03-09 14:"}},
        {"Namesti_DatumCas blank hour",
         [](Kasix &k, Text &r, Text &s) { return k.Namesti_DatumCas(u"05-03-09", u" 9:30", r, s); },
         {"=05-03-09  9:30"}},
        {"Namesti_DatumCas bounds",
         [](Kasix &k, Text &r, Text &s) { return k.Namesti_DatumCas(u"29-02-08", u"23:59", r, s); },
         {"=29-02-08 23:59"}},
        {"Namesti_DatumCas one-digit year",
         [](Kasix &k, Text &r, Text &s) { return k.Namesti_DatumCas(u"31-12-9", u"00:00", r, s); },
         {"=31-12-9 00:00"}},
        // Fiscal-memory reports.
        {"FinIzvPrnSkraten",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnSkraten(u"010109", u"311209", r, s); },
         {"O010109,311209"}},
        {"FinIzvPrnDetalen",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnDetalen(u"010109", u"311209", r, s); },
         {"^010109,311209"}},
        {"FinIzvPrnSkraten empty dates",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnSkraten(u"", u"", r, s); },
         {"O,"}},
        {"FinIzvPrnSkrSm 1 120",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnSkrSm(1, 120, r, s); },
         {"_0001,0120"}},
        {"FinIzvPrnDetSm 3 9999",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnDetSm(3, 9999, r, s); },
         {"I0003,9999"}},
        {"FinIzvPrnSkrSm reversed",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnSkrSm(50, 10, r, s); },
         {"_0050,0010"}},
        {"FinIzvPrnDetSm 0 0",
         [](Kasix &k, Text &r, Text &s) { return k.FinIzvPrnDetSm(0, 0, r, s); },
         {"I0000,0000"}},
        {"FinIzvEkran",
         [](Kasix &k, Text &r, Text &s) {
             // The returned text is empty only if all three exchanges succeeded, which is why this
             // entry lists three wire commands.
             float a = 0, b = 0, c = 0, d = 0, e = 0;
             return k.FinIzvEkran(u"010109", u"311209", a, b, c, d, e, r, s).empty();
         },
         {"s010109,4,311209", "s010109,11,311209", "s010109,14,311209"}},
        // Diagnostics.
        {"DijagnostikaPrinter",
         [](Kasix &k, Text &r, Text &s) { return k.DijagnostikaPrinter(r, s); },
         {"G"}},
        // Raw commands.
        {"PratiKomandaSoRezultatFlex",
         [](Kasix &k, Text &r, Text &s) { return k.PratiKomandaSoRezultatFlex(u"XYZ 1", r, s); },
         {"XYZ 1"}},
        {"PratiSirovaKomanda",
         [](Kasix &k, Text &, Text &) { return k.PratiSirovaKomanda(u"Q1"); },
         {"Q1"}},
        {"unrepresentable characters",
         [](Kasix &k, Text &r, Text &s) {
             // U+00E7 is not in code page 1251 and becomes a question mark. The surrogate pair
             // D83D DE00 is one character and gives one more, the lone DC00 the third. The euro
             // sign U+20AC does have a byte there, 0x88.
             return k.PratiKomandaSoRezultatFlex(u"X\x00E7\xD83D\xDE00\xDC00\x20AC", r, s);
         },
         {"X???\x88"}},
    };
}

TEST_F(KasixTest, EveryCommandLayoutByteForByte) {
    // The table expects the default password and code page 1251, so both settings are pinned; a
    // value set in the surroundings would change the bytes.
    SettingGuard password("KASIX_OPERATOR_PASSWORD", nullptr);
    SettingGuard cp("KASIX_CODEPAGE", nullptr);
    open();
    for (const Layout &layout : layouts()) {
        korvan.reset();
        int seq = k.sekvBroj();
        // One answer for each expected command; 13 zeros are a complete number field for the
        // methods that read totals.
        for (size_t i = 0; i < layout.wire.size(); ++i) {
            korvan.answer(0, std::string(13, '0') + '\0', "");
        }
        Text r = u"old", s = u"old";
        EXPECT_TRUE(layout.send(k, r, s)) << layout.name;
        auto calls = korvan.calls();
        ASSERT_EQ(calls.size(), layout.wire.size()) << layout.name;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].command, layout.wire[i]) << layout.name;
            EXPECT_EQ(calls[i].argument, 7) << layout.name;
            // From 0 the first number is 32 plus the clock's 45 seconds, 126 is followed by 32,
            // and otherwise it is one more. The counter runs on through the whole table.
            seq = seq == 0 ? 32 + 45 : seq == 126 ? 32 : seq + 1;
            EXPECT_EQ(calls[i].seq, seq) << layout.name;
            EXPECT_TRUE(calls[i].dataZeroed && calls[i].statusZeroed && calls[i].distinct)
                << layout.name;
        }
    }
}

TEST_F(KasixTest, PecatiRedAndPecatiRedMKDifferOnlyByTheMarker) {
    open();
    // Quantity 1 keeps the text on one line, the other three use the 19-character first line, so
    // the marker is compared in both layouts.
    const float quantities[] = {1, 2, 0.5f, -3};
    for (float q : quantities) {
        korvan.reset();
        k.PecatiRed(kSok, q, 12.34f, 5, rez, status);
        k.PecatiRedMK(kSok, q, 12.34f, 5, rez, status);
        auto wire = korvan.commands();
        ASSERT_EQ(wire.size(), 2u);
        std::string plain = wire[0];
        // The marker @ stands right behind the tab, before the tax byte. The text holds no tab, so
        // the first one found is the separator.
        plain.insert(plain.find('\t') + 1, "@");
        EXPECT_EQ(plain, wire[1]) << q;
    }
}

TEST_F(KasixTest, ByReferenceInputsAreNeverWritten) {
    open();
    // Several texts carry blanks at their ends because PlakanjeNaSmetka and PostNaslovSka strip
    // blanks for the wire; stripping in place would show in the comparisons below.
    const Text p1 = u"  Hvala  ", p2 = u" Dojdete ", nacin = u" P ", naslov = u"  N  ",
               od = u"010109", doD = u"311209", datum = u"05-03-09", vreme = u"14:30";
    const float iznos = 12.5f;
    const int16_t redica = 2;
    const int32_t b1 = 5, b2 = 9;
    Text p1c = p1, p2c = p2, nacinC = nacin, naslovC = naslov, odC = od, doC = doD, datumC = datum,
         vremeC = vreme;
    float iznosC = iznos, a, b, c, d, e;
    int16_t redicaC = redica;
    int32_t b1c = b1, b2c = b2;
    k.PlakanjeNaSmetka(p1c, p2c, rez, status);
    k.PlakanjeNaSmetkaSoNacin(p1c, p2c, nacinC, iznosC, rez, status);
    k.PostNaslovSka(naslovC, redicaC, rez, status);
    k.FinIzvPrnSkraten(odC, doC, rez, status);
    k.FinIzvPrnSkrSm(b1c, b2c, rez, status);
    k.FinIzvEkran(odC, doC, a, b, c, d, e, rez, status);
    k.Namesti_DatumCas(datumC, vremeC, rez, status);
    EXPECT_EQ(p1c, p1);
    EXPECT_EQ(p2c, p2);
    EXPECT_EQ(nacinC, nacin);
    EXPECT_EQ(naslovC, naslov);
    EXPECT_EQ(odC, od);
    EXPECT_EQ(doC, doD);
    EXPECT_EQ(datumC, datum);
    EXPECT_EQ(vremeC, vreme);
    EXPECT_EQ(iznosC, iznos);
    EXPECT_EQ(redicaC, redica);
    EXPECT_EQ(b1c, b1);
    EXPECT_EQ(b2c, b2);
    // Six methods send one command each and FinIzvEkran sends three, so nine in all show that no
    // call was refused by a check and the inputs were really used.
    EXPECT_EQ(korvan.commands().size(), 9u);
}

// No receipt state stops a repeat: a second PocniSmetka is neither refused nor changed, and the
// same bytes go out again.
TEST_F(KasixTest, OpeningTwiceSendsTwice) {
    open();
    k.PocniSmetka(rez, status);
    k.PocniSmetka(rez, status);
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"01,5823,1", "01,5823,1"}));
}

// Checks that refuse: false, nothing sent, no sequence number, the caller's
// answer texts untouched.
struct Refusal {
    const char *name;
    std::function<bool(Kasix &, Text &, Text &)> send;
};

TEST_F(KasixTest, ChecksRefuseWithoutSending) {
    open();
    // The helper returns a lambda that holds the pointers by value. They point to string literals,
    // which live as long as the program, so they are still good when the loop below runs the
    // lambda.
    auto datum = [](const char16_t *d, const char16_t *t) {
        return [d, t](Kasix &k, Text &r, Text &s) { return k.Namesti_DatumCas(d, t, r, s); };
    };
    auto naslov = [](int16_t line) {
        return [line](Kasix &k, Text &r, Text &s) { return k.PostNaslovSka(u"X", line, r, s); };
    };
    // Runs both number-range reports: the second is called only when the first returned false, and
    // the whole is false only if both refuse.
    auto broevi = [](int32_t a, int32_t b) {
        return [a, b](Kasix &k, Text &r, Text &s) {
            return k.FinIzvPrnSkrSm(a, b, r, s) || k.FinIzvPrnDetSm(a, b, r, s);
        };
    };
    // The rows and the accepted layouts together show the limits. Header lines run from 1 to 6 and
    // are sent as 0 to 5. A date needs its dashes in place and must exist in the calendar, so
    // 29-02-09 is refused and 29-02-08 is not. A time needs two characters and a colon, with the
    // hour up to 23 and the minute up to 59. Report numbers run from 0 to 9999, four digits; their
    // order is not checked, since 50 and 10 pass.
    const Refusal cases[] = {
        {"header line 0", naslov(0)},
        {"header line 7", naslov(7)},
        {"header line -1", naslov(-1)},
        {"header line 32767", naslov(32767)},
        {"header line -32768", naslov(-32768)},
        {"date without dashes", datum(u"05.03.09", u"14:30")},
        {"dash at 2", datum(u"5-03-09", u"14:30")},
        {"ten characters", datum(u"05-03-2009", u"14:30")},
        {"nine characters", datum(u"05-03-200", u"14:30")},
        {"letters", datum(u"ab-cd-ef", u"14:30")},
        {"no real day", datum(u"31-02-09", u"14:30")},
        {"no leap day", datum(u"29-02-09", u"14:30")},
        {"empty year", datum(u"05-03-", u"14:30")},
        {"empty date", datum(u"", u"14:30")},
        {"24:00", datum(u"05-03-09", u"24:00")},
        {"23:60", datum(u"05-03-09", u"23:60")},
        {"-1:30", datum(u"05-03-09", u"-1:30")},
        {"9:30", datum(u"05-03-09", u"9:30")},
        {"empty time", datum(u"05-03-09", u"")},
        {"14", datum(u"05-03-09", u"14")},
        {"minutes -5", datum(u"05-03-09", u"12:-5")},
        {"dates of 7 characters, short",
         [](Kasix &k, Text &r, Text &s) {
             // One character too many in the first date; the next row has it in the second, so
             // both dates are checked.
             return k.FinIzvPrnSkraten(u"0101090", u"311209", r, s);
         }},
        {"dates of 7 characters, detailed",
         [](Kasix &k, Text &r, Text &s) {
             return k.FinIzvPrnDetalen(u"010109", u"3112090", r, s);
         }},
        {"numbers -1 5", broevi(-1, 5)},
        {"numbers 0 10000", broevi(0, 10000)},
        {"numbers 10000 0", broevi(10000, 0)},
        {"numbers min max",
         broevi(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())},
    };
    for (const auto &c : cases) {
        korvan.reset();
        // These checks run before a number is taken, unlike the refusal for a port that is not
        // open, which uses one up.
        int16_t before = k.sekvBroj();
        Text r = u"caller r", s = u"caller s";
        EXPECT_FALSE(c.send(k, r, s)) << c.name;
        EXPECT_TRUE(korvan.calls().empty()) << c.name;
        EXPECT_EQ(k.sekvBroj(), before) << c.name;
        EXPECT_EQ(r, u"caller r") << c.name;
        EXPECT_EQ(s, u"caller s") << c.name;
    }
    // FinIzvEkran tells the same check by its text and writes nothing.
    float a = 1, b = 2, c = 3, d = 4, e = 5;
    Text r = u"caller r", s = u"caller s";
    // The returned text is the one sign of this refusal, since the answer texts and numbers stay
    // as the caller had them.
    EXPECT_EQ(k.FinIzvEkran(u"0101090", u"311209", a, b, c, d, e, r, s),
              u"Pogresen format na datum");
    EXPECT_EQ(k.FinIzvEkran(u"010109", u"3112090", a, b, c, d, e, r, s),
              u"Pogresen format na datum");
    EXPECT_TRUE(korvan.calls().empty());
    EXPECT_EQ(r, u"caller r");
    EXPECT_EQ(s, u"caller s");
    EXPECT_EQ(std::vector<float>({a, b, c, d, e}), std::vector<float>({1, 2, 3, 4, 5}));
}

TEST_F(KasixTest, TheOperatorPasswordSetting) {
    open();
    {
        // The setting is read at each call, so the same open object picks up a new value at once.
        // The digits are sent as text, which keeps the leading zeros of 0042.
        SettingGuard password("KASIX_OPERATOR_PASSWORD", "0042");
        k.PocniSmetka(rez, status);
        k.PocniStornoSmetka(rez, status);
    }
    {
        SettingGuard password("KASIX_OPERATOR_PASSWORD", "");
        k.PocniSmetka(rez, status);
    }
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"01,0042,1", "U1,0042,1", "01,5823,1"}));
}

TEST_F(KasixTest, AnInvalidPasswordFailsClearlyAndSendsNothing) {
    open();
    // Valid is exactly four ASCII digits: signs, blanks, a point, a letter and other lengths are
    // refused. The escaped value is UTF-8 for four Arabic-Indic digits, which a Unicode digit test
    // would let pass.
    for (const char *value :
         {"123", "12345", "12a4", " 123", "123 ", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "+123",
          "-123", "1.23", "9999999999"}) {
        SettingGuard password("KASIX_OPERATOR_PASSWORD", value);
        for (bool storno : {false, true}) {
            korvan.reset();
            int16_t before = k.sekvBroj();
            Text r = u"caller r", s = u"caller s";
            try {
                storno ? k.PocniStornoSmetka(r, s) : k.PocniSmetka(r, s);
                ADD_FAILURE() << value;
            } catch (const platform::Failure &f) {
                EXPECT_EQ(f.code(), static_cast<uint32_t>(FailureCode::InvalidArgument));
                EXPECT_NE(f.description().find("KASIX_OPERATOR_PASSWORD"), std::string::npos);
                // The message names the setting but must not repeat its value, which may be a
                // mistyped password.
                EXPECT_EQ(f.description().find(value), std::string::npos) << value;
            }
            EXPECT_TRUE(korvan.calls().empty());
            // The password is checked before a number is taken, so a bad setting leaves no gap in
            // the numbering.
            EXPECT_EQ(k.sekvBroj(), before);
            EXPECT_EQ(r, u"caller r");
            EXPECT_EQ(s, u"caller s");
        }
    }
    // Usable afterwards.
    EXPECT_TRUE(k.PocniSmetka(rez, status));
    EXPECT_EQ(korvan.commands().back(), "01,5823,1");
}

TEST_F(KasixTest, EveryMethodTakesOneSequenceNumberPerCommandAlsoWhenRefused) {
    // Port not opened: every command is refused after taking its number.
    SettingGuard password("KASIX_OPERATOR_PASSWORD", nullptr);
    // None of these entries fails a check of its arguments, so each gets as far as taking a number
    // and is then refused for the missing handle.
    for (const Layout &layout : layouts()) {
        int16_t before = k.sekvBroj();
        Text r, s;
        layout.send(k, r, s);
        // The wrap as one formula: with 95 values from 32 on, 77 gives 46 % 95 + 32 = 78 and 126
        // gives 95 % 95 + 32 = 32.
        int expected = before == 0 ? 77 : (before - 32 + 1) % 95 + 32;
        EXPECT_EQ(k.sekvBroj(), expected) << layout.name; // FinIzvEkran stops after the first
    }
    EXPECT_TRUE(korvan.calls().empty());
}

} // namespace

namespace {

TEST_F(KasixTest, TheCodePageSettingAppliesToCommandsAndAnswersAndIsReadOncePerObject) {
    SettingGuard cp1252("KASIX_CODEPAGE", "1252");
    open();
    korvan.answer(0, std::string("\xC0\xE9\0", 3), "");
    EXPECT_TRUE(k.PecatiRed(u"Caf\x00E9 \x0411", 1, 2, 18, rez, status));
    EXPECT_EQ(rez, u"\x00C0\x00E9");
    {
        // A changed setting reaches objects made after it; this one keeps its page.
        SettingGuard cp1250("KASIX_CODEPAGE", "1250");
        EXPECT_TRUE(k.PostNaslovSka(u"\x0158\x00E9", 1, rez, status)); // Ř é
        kasix::Kasix later{&clock, nullptr};
        korvan.setInitResult(8);
        ASSERT_EQ(later.InicirajPort(1), 8);
        EXPECT_TRUE(later.PostNaslovSka(u"\x0158\x00E9", 1, rez, status));
    }
    // The tax-group bytes are 0xC0 to 0xC2 whatever the code page.
    EXPECT_EQ(korvan.commands(),
              (std::vector<std::string>{"1Caf\xE9 ?\t\xC0+2.00", "+0?\xE9", "+0\xD8\xE9"}));
}

TEST_F(KasixTest, AnUnsupportedCodePageSendsNothing) {
    open();
    {
        // 437 is a page that is not supported. The failure is thrown before the library is called,
        // for a raw command as for a built one.
        SettingGuard cp("KASIX_CODEPAGE", "437");
        expectFailure([&] { k.PratiKomandaSoRezultatFlex(u"J", rez, status); },
                      FailureCode::InvalidArgument);
        expectFailure([&] { k.PecatiRed(u"x", 1, 1, 18, rez, status); },
                      FailureCode::InvalidArgument);
        EXPECT_TRUE(korvan.calls().empty());
    }
    // The setting is read anew for each command, so the object works again as soon as the guard's
    // block has ended.
    EXPECT_TRUE(k.PratiKomandaSoRezultatFlex(u"J", rez, status));
    EXPECT_EQ(korvan.commands(), std::vector<std::string>{"J"});
}

} // namespace
