// Status translation and the diagnostic commands.
#include "codepage/codepage.h"
#include "fixture.h"

using kasix::Text;
using kasix_test::expectFailure;
using kasix_test::KasixTest;
using kasix_test::SettingGuard;
using kasix_test::zeros256;
using platform::FailureCode;

namespace {

// The message of each (byte, bit), written out independently of the driver's
// table; an empty text means the flag has no line.
const char16_t *expectedLine(int byte, int bit) {
    static const char16_t *const lines[6][8] = {
        {u"0.0 Sintaksna greska ", u"0.1 Nevaliden kod na naredba", u"0.2 Casovnikot ne e podesen",
         u"", u"0.4 Neispraven mehanizam na pecatenje", u"", u"", u""},
        {u"1.0 Prepolnuvanje na polinja", u"1.1 Nedozv.naredba vo tekoven rezim",
         u"1.2 RAMOT e resetiran", u"1.3 Otvorena storno smetka", u"1.4 Narusuvanje na RAM",
         u"1.5 Kapakot na printerot e otvoren", u"", u""},
        {u"2.0 Nema hartija", u"2.1 Hartijata e pri kraj", u"2.2 Nema hartija za kontr.lenta",
         u"2.3 Otvorena fisk.ili storno smetka", u"2.4 Kontrolnata lenta e pri kraj", u"", u"",
         u""},
        {u"", u"", u"", u"", u"", u"", u"", u""},
        {u"4.0 Greska pri zapis vo fisk.memorija", u"", u"4.2 Ako nema modul na fisk.memorija",
         u"4.3 Mesto za pomalku od 40 fisk.zapisi", u"4.4 Fiskalnata memorija e polna", u"", u"",
         u""},
        {u"5.0 Fisk.memorija e READONLY", u"", u"5.2 Fisk.memorija e formatirana",
         u"5.3 Printerot e fiskaliziran", u"5.4 Zadadena e barem edna dan.stapka",
         u"5.5 Seriskiot broj e programiran", u"", u""},
    };
    return lines[byte][bit];
}

class Diagnostics : public KasixTest {
protected:
    SettingGuard cp{"KASIX_CODEPAGE", "1252"}; // bytes 0x80-0xFF mostly stand for themselves
    // The characters that stand for the bytes in code page 1252.
    Text bytes(std::initializer_list<int> values) {
        std::string raw;
        for (int v : values) {
            raw.push_back(static_cast<char>(v));
        }
        return codepage::CodePage::byNumber(1252)->decode(raw);
    }
};

TEST_F(Diagnostics, EverySingleFlagGivesItsLineOrNone) {
    for (int byte = 0; byte < 6; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            int values[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
            values[byte] = bit == 7 ? 0x80 : (0x80 | (1 << bit));
            Text t = bytes({values[0], values[1], values[2], values[3], values[4], values[5]});
            Text expected = expectedLine(byte, bit);
            if (!expected.empty()) {
                expected += u"\r\n";
            }
            EXPECT_EQ(k.DijagnostikaPrevedi(t), expected) << byte << "." << bit;
        }
    }
}

TEST_F(Diagnostics, TranslationExamples) {
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x83, 0x80, 0x81, 0x80, 0x80, 0x80})),
              u"0.0 Sintaksna greska \r\n0.1 Nevaliden kod na naredba\r\n2.0 Nema hartija\r\n");
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80})), u"");
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x80, 0x80, 0x80, 0xFF, 0x80, 0x80})), u"");
    // Beyond the sixth character nothing is read.
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF})), u"");
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80}) + u"\xD800"), u"");
    // All of bits 0 to 5: 24 lines in table order.
    Text all = k.DijagnostikaPrevedi(bytes({0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
    Text expected;
    for (int byte = 0; byte < 6; ++byte) {
        for (int bit = 0; bit < 6; ++bit) {
            if (*expectedLine(byte, bit) != 0) {
                expected += expectedLine(byte, bit);
                expected += u"\r\n";
            }
        }
    }
    EXPECT_EQ(all, expected);
    size_t lines = 0;
    for (size_t p = all.find(u"\r\n"); p != Text::npos; p = all.find(u"\r\n", p + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 24u);
    // "5.2" answers to bit 2 (value 4), not to bit 1.
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x84})),
              u"5.2 Fisk.memorija e formatirana\r\n");
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x82})), u"");
    // Bytes without bit 7 are read the same way.
    EXPECT_EQ(k.DijagnostikaPrevedi(bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00})),
              u"2.0 Nema hartija\r\n");
}

TEST_F(Diagnostics, ShortTextsAndUnrepresentableCharactersFail) {
    for (const Text &t : {Text(), Text(u"\x20AC"), bytes({0x80, 0x80, 0x80, 0x80, 0x80})}) {
        expectFailure([&] { k.DijagnostikaPrevedi(t); }, FailureCode::InvalidArgument);
    }
    // A character the code page lacks has no byte value: Overflow where the
    // byte is bit-tested, nothing where it is not (byte 3).
    const Text outside = u"\x0410"; // А is not in code page 1252
    for (int byte : {0, 1, 2, 4, 5}) {
        Text t = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
        t[byte] = outside[0];
        expectFailure([&] { k.DijagnostikaPrevedi(t); }, FailureCode::Overflow);
        t[byte] = u'\xDC00'; // a lone surrogate
        expectFailure([&] { k.DijagnostikaPrevedi(t); }, FailureCode::Overflow);
    }
    Text t = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
    t[3] = outside[0];
    EXPECT_EQ(k.DijagnostikaPrevedi(t), u"");
}

TEST_F(KasixTest, DijagnostikaEkranSendsJAndTranslatesTheAnswer) {
    open();
    korvan.answer(0, "\x83\x80\x81\x80\x80\x80 rest", "\x80\x80\x80\x80\x80\x80");
    EXPECT_EQ(k.DijagnostikaEkran(rez, status),
              u"0.0 Sintaksna greska \r\n0.1 Nevaliden kod na naredba\r\n2.0 Nema hartija\r\n");
    EXPECT_EQ(korvan.commands(), std::vector<std::string>{"J"});
    EXPECT_EQ(rez.size(), 11u);
    EXPECT_EQ(k.sekvBroj(), 77);
}

TEST_F(KasixTest, DijagnostikaEkranFailures) {
    // Never opened: the communication text, and 256 zeros in both texts.
    EXPECT_EQ(k.DijagnostikaEkran(rez, status), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(rez, zeros256());
    EXPECT_EQ(status, zeros256());
    open();
    korvan.answer(-2);
    EXPECT_EQ(k.DijagnostikaEkran(rez, status), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(rez, u"Neuspeshno prakjanje/primanje na podatoci");
    EXPECT_EQ(status, u"GRESKA");
    // A status byte of 0 ends the answer early: fewer than six characters.
    korvan.answer(0, std::string("\x80\x80\0\x80\x80\x80", 6), "");
    expectFailure([&] { k.DijagnostikaEkran(rez, status); }, FailureCode::InvalidArgument);
    EXPECT_EQ(rez, Text(u"\x0402\x0402")); // code page 1251
    // Usable afterwards.
    korvan.answer(0, "\x80\x80\x80\x80\x80\x80", "");
    EXPECT_EQ(k.DijagnostikaEkran(rez, status), u"");
}

TEST_F(KasixTest, DijagnostikaPrinterSendsGAndLeavesTheAnswer) {
    open();
    korvan.answer(0, std::string("diag\0", 5), std::string("\x80\x80\0", 3));
    EXPECT_TRUE(k.DijagnostikaPrinter(rez, status));
    EXPECT_EQ(rez, u"diag");
    EXPECT_EQ(status, u"\x0402\x0402");
    korvan.answer(-1);
    EXPECT_FALSE(k.DijagnostikaPrinter(rez, status));
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"G", "G"}));
}

} // namespace
