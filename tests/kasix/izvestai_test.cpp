// Methods that read values out of the answer: the day's totals, the totals of
// a date range and the printer clock. Out-parameters are written only when
// the exchange that delivers them succeeded.
#include "fixture.h"

using kasix::Text;
using kasix_test::expectFailure;
using kasix_test::KasixTest;
using kasix_test::zeros256;
using platform::FailureCode;

namespace {

struct TotalsCase {
    std::string answer;
    float prod, prodA, prodB;
};

TEST_F(KasixTest, DnevenEkranReadsThreeFields) {
    open();
    // The rows show fixed columns: fields of 13 characters at offsets 0, 14 and 28, with the
    // separator between them skipped whatever it is. In 0000000150,25,0000000100.00 the first
    // field is 0000000150,25, which reads as 150 because the number ends at the comma, and the
    // second still starts at offset 14. A field without a number, or past the end of the answer,
    // gives 0. 1234567890.12 becomes 1234567936, the nearest float.
    const TotalsCase cases[] = {
        {"0000000150.25,0000000100.00,0000000050.25", 150.25f, 100, 50.25f},
        {"0000000150.25;0000000100.00x0000000050.25 and more", 150.25f, 100, 50.25f},
        {"150.25", 150.25f, 0, 0},
        {"", 0, 0, 0},
        {"0000000150,25,0000000100.00", 150, 100, 0},
        {"1234567890.12", 1234567936.0f, 0, 0},
        {"   -12.5     ,abc          ,1E2", -12.5f, 0, 100},
        {"0000000000001,0000000000002,00000000000034444", 1, 2, 3},
        {"3.4028235E+38,-3.402823E+38,-------------", 3.4028235e38f, -3.402823e38f, 0},
    };
    for (const auto &c : cases) {
        korvan.answer(0, c.answer + '\0', "st");
        // Starting at -1 tells a field that was written as 0 from one that was left alone.
        float a = -1, b = -1, d = -1;
        EXPECT_EQ(k.DnevenEkran(a, b, d, rez, status), u"") << c.answer;
        EXPECT_EQ(a, c.prod) << c.answer;
        EXPECT_EQ(b, c.prodA) << c.answer;
        EXPECT_EQ(d, c.prodB) << c.answer;
    }
    for (const auto &command : korvan.commands()) {
        EXPECT_EQ(command, "A");
    }
}

TEST_F(KasixTest, DnevenEkranLeavesTheNumbersOnFailure) {
    float a = 1, b = 2, c = 3;
    EXPECT_EQ(k.DnevenEkran(a, b, c, rez, status), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(rez, zeros256());
    EXPECT_EQ(status, zeros256());
    open();
    // The data part holds a readable number, yet the negative result decides: the numbers stay and
    // rez and status carry the error texts.
    korvan.answer(-5, "0000000150.25", "");
    EXPECT_EQ(k.DnevenEkran(a, b, c, rez, status), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(rez, u"Neuspeshno prakjanje/primanje na podatoci");
    EXPECT_EQ(status, u"GRESKA");
    EXPECT_EQ(std::vector<float>({a, b, c}), std::vector<float>({1, 2, 3}));
    // A field beyond the float range fails, and no number is written.
    korvan.answer(0, "0000000000001,9999999999E99", "");
    expectFailure([&] { k.DnevenEkran(a, b, c, rez, status); }, FailureCode::Overflow);
    EXPECT_EQ(std::vector<float>({a, b, c}), std::vector<float>({1, 2, 3}));
}

// One call sends three commands. The first two answers give two numbers each, the third gives one,
// and rez and status keep what the last exchange left.
TEST_F(KasixTest, FinIzvEkranReadsThreeAnswers) {
    open();
    // The word junk sits at offset 28, behind the two fields that are read here, so it does not
    // matter.
    korvan.answer(0, "0000001000.00,0000000800.00,junk", "s1");
    korvan.answer(0, "0000000020.50,0000000001.25", "s2");
    korvan.answer(0, "0000000000042", "s3");
    float a = -1, b = -1, c = -1, d = -1, e = -1;
    EXPECT_EQ(k.FinIzvEkran(u"010109", u"311209", a, b, c, d, e, rez, status), u"");
    EXPECT_EQ(std::vector<float>({a, b, c, d, e}),
              std::vector<float>({1000, 800, 20.5f, 1.25f, 42}));
    EXPECT_EQ(rez, u"0000000000042");
    EXPECT_EQ(status, u"s3");
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"s010109,4,311209", "s010109,11,311209",
                                                           "s010109,14,311209"}));
}

TEST_F(KasixTest, FinIzvEkranStopsAtTheFirstFailedExchange) {
    open();
    korvan.answer(0, "0000001000.00,0000000800.00", "");
    korvan.answer(-1);
    float a = -1, b = -1, c = -1, d = -1, e = -1;
    EXPECT_EQ(k.FinIzvEkran(u"010109", u"311209", a, b, c, d, e, rez, status),
              u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    // The numbers of the first exchange are already stored when the second fails, so a failure can
    // leave the set half new and half old.
    EXPECT_EQ(std::vector<float>({a, b, c, d, e}), std::vector<float>({1000, 800, -1, -1, -1}));
    EXPECT_EQ(korvan.commands().size(), 2u); // the third is not sent
    EXPECT_EQ(rez, u"Neuspeshno prakjanje/primanje na podatoci");

    korvan.reset();
    korvan.answer(0, "1", "");
    // 2,3 is shorter than 14 characters, so just the first number is there: 2 is read up to the
    // comma and the second becomes 0.
    korvan.answer(0, "2,3", "");
    korvan.answer(-1);
    EXPECT_EQ(k.FinIzvEkran(u"", u"", a, b, c, d, e, rez, status),
              u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(std::vector<float>({a, b, c, d, e}), std::vector<float>({1, 0, 2, 0, -1}));
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"s,4,", "s,11,", "s,14,"}));
}

TEST_F(KasixTest, FinIzvEkranOnAClosedPortUsesOneNumber) {
    float a = 1, b = 2, c = 3, d = 4, e = 5;
    EXPECT_EQ(k.FinIzvEkran(u"010109", u"311209", a, b, c, d, e, rez, status),
              u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    // 77 is 32 plus the clock's 45 seconds, the first number of a fresh object, so only one of the
    // three exchanges was attempted.
    EXPECT_EQ(k.sekvBroj(), 77);
    EXPECT_EQ(std::vector<float>({a, b, c, d, e}), std::vector<float>({1, 2, 3, 4, 5}));
}

TEST_F(KasixTest, ProcitajDatumCasReturnsTheAnswerUnread) {
    open();
    korvan.answer(0, "05-03-09 14:30:15", "ok");
    EXPECT_EQ(k.Procitaj_DatumCas(rez, status), u"05-03-09 14:30:15");
    EXPECT_EQ(rez, u"05-03-09 14:30:15");
    // The text is decoded but not checked as a date; byte 0xC0 is U+0410 in code page 1251.
    korvan.answer(0, "anything \xC0", "");
    EXPECT_EQ(k.Procitaj_DatumCas(rez, status), u"anything \x0410");
    korvan.answer(-1);
    EXPECT_EQ(k.Procitaj_DatumCas(rez, status), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(status, u"GRESKA");
}

TEST_F(KasixTest, SendingMethodsReturnTheExchangeResult) {
    open();
    korvan.answer(-1);
    EXPECT_FALSE(k.PocniSmetka(rez, status));
    EXPECT_EQ(rez, u"Neuspeshno prakjanje/primanje na podatoci");
    // A positive result such as 3 is a success. The explicit length 2 keeps the zero that ends
    // each part inside the std::string.
    korvan.answer(3, std::string("P\0", 2), std::string("Q\0", 2));
    EXPECT_TRUE(k.PecatiRed(u"x", 1, 1, 18, rez, status));
    EXPECT_EQ(rez, u"P");
    EXPECT_EQ(status, u"Q");
    korvan.answer(-1);
    EXPECT_FALSE(k.FinIzvPrnSkrSm(1, 2, rez, status));
    korvan.answer(-1);
    EXPECT_FALSE(k.Namesti_DatumCas(u"05-03-09", u"14:30", rez, status));
    EXPECT_EQ(status, u"GRESKA");
}

} // namespace
