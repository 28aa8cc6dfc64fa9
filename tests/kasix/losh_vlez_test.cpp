// Bad input of every kind ends in the documented result or a documented
// failure, never a crash or a hang; the object stays usable afterwards.
#include "fixture.h"

#include <cmath>
#include <limits>

using kasix::Text;
using kasix_test::expectFailure;
using kasix_test::KasixTest;
using platform::FailureCode;

namespace {

// NaN and infinity are kept apart because they fail differently: NaN ends in InvalidArgument,
// infinity of either sign in Overflow.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST_F(KasixTest, NonFiniteNumbersAreRefusedBeforeAnythingIsSent) {
    open();
    struct Case {
        const char *name;
        std::function<void()> call;
        FailureCode code;
    };
    // Among the tax values just NaN is refused. An infinite percentage still falls into a tax
    // group, as the next test shows, so it has no row here.
    const Case cases[] = {
        {"VnesPari NaN", [&] { k.VnesPari(kNaN, rez, status); }, FailureCode::InvalidArgument},
        {"VnesPari inf", [&] { k.VnesPari(kInf, rez, status); }, FailureCode::Overflow},
        {"VnesPari -inf", [&] { k.VnesPari(-kInf, rez, status); }, FailureCode::Overflow},
        {"price NaN", [&] { k.PecatiRed(u"x", 1, kNaN, 18, rez, status); },
         FailureCode::InvalidArgument},
        {"price inf", [&] { k.PecatiRedMK(u"x", 1, kInf, 18, rez, status); },
         FailureCode::Overflow},
        {"quantity NaN", [&] { k.PecatiRed(u"x", kNaN, 1, 18, rez, status); },
         FailureCode::InvalidArgument},
        {"quantity inf", [&] { k.PecatiRed(u"x", -kInf, 1, 18, rez, status); },
         FailureCode::Overflow},
        {"tax NaN", [&] { k.PecatiRed(u"x", 1, 1, kNaN, rez, status); },
         FailureCode::InvalidArgument},
        {"payment NaN", [&] { k.PlakanjeNaSmetkaSoNacin(u"", u"", u"P", kNaN, rez, status); },
         FailureCode::InvalidArgument},
        {"payment inf", [&] { k.PlakanjeNaSmetkaSoNacin(u"", u"", u"P", kInf, rez, status); },
         FailureCode::Overflow},
    };
    for (const auto &c : cases) {
        korvan.reset();
        // The sequence number must stay put: these refusals come before a number is taken, unlike
        // most of the refusals for zero characters below.
        int16_t before = k.sekvBroj();
        // Marker texts go into both output parameters, so a call that clears or fills them before
        // it fails is caught.
        rez = u"caller r";
        status = u"caller s";
        expectFailure(c.call, c.code);
        EXPECT_TRUE(korvan.calls().empty()) << c.name;
        EXPECT_EQ(k.sekvBroj(), before) << c.name;
        EXPECT_EQ(rez, u"caller r") << c.name;
        EXPECT_EQ(status, u"caller s") << c.name;
    }
    EXPECT_TRUE(k.VnesPari(1, rez, status));
    EXPECT_EQ(korvan.commands(), std::vector<std::string>{"F1.00"});
}

TEST_F(KasixTest, ExtremeNumbersAreSentInFull) {
    open();
    const float max = std::numeric_limits<float>::max();
    k.VnesPari(max, rez, status);
    k.VnesPari(-max, rez, status);
    // The smallest positive float is not refused but rounds to "F.00": two decimals and no zero
    // before the point.
    k.VnesPari(std::numeric_limits<float>::denorm_min(), rez, status);
    // Plus infinity as tax gives the group byte 0xC0, minus infinity 0xC2. On the wire the price
    // comes before the quantity, and a quantity of 1 is left out, so the second line ends at
    // "+1.00".
    k.PecatiRed(u"x", max, max, kInf, rez, status);
    k.PecatiRed(u"x", 1, 1, -kInf, rez, status);
    // The largest float is a whole number of 39 digits; exponent form or rounding to fewer digits
    // would break the match.
    const std::string digits = "340282346638528859811704183484516925440";
    EXPECT_EQ(korvan.commands(),
              (std::vector<std::string>{"F" + digits + ".00", "F-" + digits + ".00", "F.00",
                                        "1x\t\xC0+" + digits + ".00*" + digits + ".000",
                                        "1x\t\xC2+1.00"}));
}

TEST_F(KasixTest, EmbeddedZeroCharactersNeverCutACommandShort) {
    open();
    // The length 7 must be given: built from the literal alone, the text would end at the zero
    // character and hold just "Sok".
    const Text withZero(u"Sok\0xyz", 7);
    // A raw command with a zero character cannot travel: refused, nothing sent.
    expectFailure([&] { k.PratiKomandaSoRezultatFlex(withZero, rez, status); },
                  FailureCode::InvalidArgument);
    expectFailure([&] { k.PratiSirovaKomanda(Text(1, u'\0')); }, FailureCode::InvalidArgument);
    expectFailure([&] { k.PecatiRed(withZero, 1, 1, 18, rez, status); },
                  FailureCode::InvalidArgument);
    expectFailure([&] { k.PostNaslovSka(withZero, 1, rez, status); }, FailureCode::InvalidArgument);
    expectFailure([&] { k.PlakanjeNaSmetkaSoNacin(u"", u"", withZero, 1, rez, status); },
                  FailureCode::InvalidArgument);
    EXPECT_TRUE(korvan.calls().empty());
    // Five calls failed above but the number moved on by four from 77, so one of the five takes
    // none.
    EXPECT_EQ(k.sekvBroj(), 77 + 4); // these calls had reached the channel
    // Zero characters beyond the parts that are sent do no harm.
    EXPECT_TRUE(k.PlakanjeNaSmetka(Text(30, u'a') + Text(1, u'\0'), u"", rez, status));
    // The 30 letters are cut to 25, which removes the zero character behind them before it can
    // cause a refusal.
    EXPECT_EQ(korvan.commands(), std::vector<std::string>{"5" + std::string(25, 'a') + "\t"});
    // The status translation reads a zero character as the byte 0.
    EXPECT_EQ(k.DijagnostikaPrevedi(Text(6, u'\0')), u"");
}

TEST_F(KasixTest, LoneSurrogatesAndOtherCharactersBecomeQuestionMarks) {
    open();
    // Four question marks for four characters: a lone high surrogate, a lone low one, a valid
    // pair, which counts once, and a character outside the code page. The second argument 1 goes
    // out as the digit 0.
    EXPECT_TRUE(k.PostNaslovSka(u"\xD800 \xDFFF \xD83D\xDE00 \x4E2D", 1, rez, status));
    EXPECT_TRUE(k.PecatiRed(u"\xDBFF", 1, 1, 18, rez, status));
    EXPECT_EQ(korvan.commands(), (std::vector<std::string>{"+0? ? ? ?", "1?\t\xC0+1.00"}));
}

TEST_F(KasixTest, AMegabyteOfText) {
    open();
    const Text mega(1 << 20, u'M');
    const Text megaBlanks = Text(1 << 19, u' ') + u"X" + Text(1 << 19, u' ');
    // Sent whole where the driver sets no limit; the library decides.
    korvan.answer(-4);
    // The answer -4 makes the call return false, yet the command was handed over and appears in
    // the wire list below. An answer serves one call, so it is set again for the next.
    EXPECT_FALSE(k.PostNaslovSka(mega, 2, rez, status));
    korvan.answer(-4);
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(mega, rez, status));
    EXPECT_TRUE(k.PostNaslovSka(megaBlanks, 3, rez, status));
    // Cut to the printer's widths.
    EXPECT_TRUE(k.PlakanjeNaSmetka(mega, mega, rez, status));
    // Leading blanks are removed before the cut to 25, so the field keeps X and 24 of the blanks
    // behind it.
    EXPECT_TRUE(k.PlakanjeNaSmetkaSoNacin(megaBlanks, u"", u"P", 1, rez, status));
    // The description has a limit of its own: more than 32767 characters overflow.
    expectFailure([&] { k.PecatiRed(mega, 2, 1, 18, rez, status); }, FailureCode::Overflow);
    // The limit applies after trimming: 1048577 characters shrink to "X" and pass.
    EXPECT_TRUE(k.PecatiRed(megaBlanks, 2, 1, 18, rez, status));
    // Long date and time texts are refused by their checks.
    EXPECT_FALSE(k.Namesti_DatumCas(mega, u"14:30", rez, status));
    // Characters after the minutes are not checked; "MM" reads as 0 minutes.
    EXPECT_TRUE(k.Namesti_DatumCas(u"05-03-09", u"14:" + mega, rez, status));
    float a = 0, b = 0, c = 0, d = 0, e = 0;
    EXPECT_EQ(k.FinIzvEkran(mega, u"", a, b, c, d, e, rez, status), u"Pogresen format na datum");
    EXPECT_EQ(k.DijagnostikaPrevedi(Text(1 << 20, u'\x0402')), u"");
    auto wire = korvan.commands();
    // Seven commands from eleven calls: the overlong description, the two long dates and the
    // translation add none.
    ASSERT_EQ(wire.size(), 7u);
    EXPECT_EQ(wire[0].size(), 2u + (1 << 20));
    EXPECT_EQ(wire[1].size(), 1u << 20);
    EXPECT_EQ(wire[2], "+2X");
    EXPECT_EQ(wire[3], "5" + std::string(25, 'M') + "\n" + std::string(25, 'M') + "\t");
    EXPECT_EQ(wire[4], "5X" + std::string(24, ' ') + "\tP+1.00");
    EXPECT_EQ(wire[5], "1X\t\xC0+1.00*2.000");
    EXPECT_EQ(wire[6], "=05-03-09 14:" + std::string(1 << 20, 'M'));
}

TEST_F(KasixTest, AnswersOfAnyBytes) {
    open();
    // Answers of every byte value, unterminated and full, in both buffers.
    for (int fill : {0x01, 0x7F, 0x80, 0x98, 0xFF}) {
        // 512 bytes without a zero byte are more than the driver keeps: both texts come back with
        // 255 characters.
        korvan.answer(0, std::string(512, static_cast<char>(fill)),
                      std::string(512, static_cast<char>(fill)));
        float a = 0, b = 0, c = 0;
        EXPECT_EQ(k.DnevenEkran(a, b, c, rez, status), u"");
        EXPECT_EQ(rez.size(), 255u);
        EXPECT_EQ(status.size(), 255u);
        EXPECT_EQ(std::vector<float>({a, b, c}), std::vector<float>({0, 0, 0}));
    }
    korvan.answer(0, std::string(512, '9'), "");
    float a = 0, b = 0, c = 0;
    EXPECT_EQ(k.DnevenEkran(a, b, c, rez, status), u"");
    // Nines fill the whole answer, but the first amount ends at its field width. Neighbouring
    // floats lie 1048576 apart here, so this checks how many digits were read, not each digit.
    EXPECT_EQ(a, 9999999999999.0f);
}

} // namespace
