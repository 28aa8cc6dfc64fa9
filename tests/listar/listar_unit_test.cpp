// Listar's methods against a recording fake of the printer service: the order
// and arguments of the operations, the cursor arithmetic, the font keywords,
// and failures that end a method midway with what was done kept.
#include "listar/font_table.h"
#include "listar/listar.h"
#include "recording_printer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using listar::Listar;
using listar_test::FakeService;
using Ops = std::vector<std::string>;

// Expected when a float sum leaves the finite range, in DodajProred and in the line pitch of
// PecatiZaglavie.
constexpr uint32_t kOverflow = 0x800A0006u;
constexpr uint32_t kInjected = 0x80040502u;
// Same number as kInjected, so the code alone cannot tell a refused text from an injected failure.
// The log does: an injected failure leaves a "FAILED" entry, a refusal leaves nothing.
constexpr uint32_t kRefusedValue = 0x80040502u;

// GoogleTest builds a new fixture for each test, so log, armed failures and cursor do not carry
// over. The service must stay declared before listar: members are built in declaration order, and
// listar's constructor takes the service.
class ListarTest : public ::testing::Test {
protected:
    // LPT, the first name, is the current printer until a test selects another.
    FakeService service{{"LPT", "Epson LX", "PDF"}};
    Listar listar{service};

    // Hands over the operations logged since the last call and empties the log, so an expectation
    // covers just the steps after the previous take(). The explicit clear() is needed because a
    // moved-from vector has no guaranteed content.
    Ops take() {
        Ops ops = std::move(service.log.entries);
        service.log.entries.clear();
        return ops;
    }
    // Runs f and turns a platform::Failure into its code; 0 means nothing was thrown. Other
    // exception types pass through and fail the test in GoogleTest.
    template <class F>
    uint32_t failureCode(F &&f) {
        try {
            f();
        } catch (const platform::Failure &failure) {
            return failure.code();
        }
        return 0;
    }
};

// ---- PostaviPrinter -------------------------------------------------------

TEST_F(ListarTest, PostaviPrinterSelectsByExactNameThenSetsPageWidthHeightUnitAndEmptyLine) {
    listar.xx = 3.0f;
    listar.yy = 4.0f;
    // The height comes before the width in the arguments, yet the width reaches the printer first:
    // 16838 is logged as the height, after 11906 as the width.
    listar.PostaviPrinter(u"Epson LX", 16838, 11906);
    EXPECT_EQ(take(), (Ops{"printers()", "makeCurrent(id:Epson LX)", "Epson LX.setPageSetting(1)",
                           "Epson LX.setPaperWidth(11906)", "Epson LX.setPaperHeight(16838)",
                           "Epson LX.setUnitOfMeasure(6)", "Epson LX.printLine(\"\")"}));
    EXPECT_EQ(listar.xx, 3.0f);
    EXPECT_EQ(listar.yy, 4.0f);
    // The fake moves down 4.5 for each printed line, here from 0 to 4.5. The expected positions in
    // the later tests build on this step.
    EXPECT_FLOAT_EQ(service.printer("Epson LX").y, 4.5f); // one line lower
}

TEST_F(ListarTest, PostaviPrinterWithANameThatIsNotExactlyInstalledKeepsTheCurrentPrinter) {
    // Differences in case, spaces at either end, a mere prefix and the empty name must all miss,
    // since the comparison is exact. A miss shows as a log without makeCurrent and with the
    // remaining setup sent to LPT.
    for (const std::u16string name :
         {u"epson lx", u"EPSON LX", u"Epson LX ", u" Epson LX", u"Epson", u"", u"pdf"}) {
        // A service per name, so that a name wrongly accepted could not change the current printer
        // for the names after it.
        FakeService fresh{{"LPT", "Epson LX", "PDF"}};
        Listar l{fresh};
        l.PostaviPrinter(name, -1, -1);
        EXPECT_EQ(fresh.log.entries, (Ops{"printers()", "LPT.setPageSetting(1)",
                                          "LPT.setUnitOfMeasure(6)", "LPT.printLine(\"\")"}))
            << listar_test::ascii(name);
    }
}

TEST_F(ListarTest, PostaviPrinterHandsEverySizeButMinusOneToTheService) {
    struct Case {
        int16_t height;
        int16_t width;
        Ops sizeOps;
    };
    // -1 means "leave this size alone", separately for height and width. Other values, including
    // 0, -2 and both ends of int16_t, go through unchanged and unclamped.
    const Case cases[] = {
        {-1, -1, {}},
        {0, -2, {"PDF.setPaperWidth(-2)", "PDF.setPaperHeight(0)"}},
        {-1, 5000, {"PDF.setPaperWidth(5000)"}},
        {7000, -1, {"PDF.setPaperHeight(7000)"}},
        {-32768, 32767, {"PDF.setPaperWidth(32767)", "PDF.setPaperHeight(-32768)"}},
    };
    for (const Case &c : cases) {
        FakeService fresh{{"PDF"}};
        Listar l{fresh};
        l.PostaviPrinter(u"PDF", c.height, c.width);
        // The fixed operations frame the optional ones: sizes belong after the page setting and
        // before the unit of measure, with the width ahead of the height.
        Ops expected{"printers()", "makeCurrent(id:PDF)", "PDF.setPageSetting(1)"};
        expected.insert(expected.end(), c.sizeOps.begin(), c.sizeOps.end());
        expected.push_back("PDF.setUnitOfMeasure(6)");
        expected.push_back("PDF.printLine(\"\")");
        EXPECT_EQ(fresh.log.entries, expected) << c.height << " " << c.width;
    }
}

TEST_F(ListarTest, PostaviPrinterFailingAtTheHeightKeepsThePrinterAndWidthAlreadySet) {
    // failOn arms a failure for the named operation, which is then logged as "FAILED" without a
    // printer name. Nothing is rolled back: the width stays set, while the unit of measure and the
    // empty line are never reached.
    service.log.failOn("setPaperHeight", kInjected);
    EXPECT_EQ(failureCode([&] { listar.PostaviPrinter(u"PDF", 100, 200); }), kInjected);
    EXPECT_EQ(take(), (Ops{"printers()", "makeCurrent(id:PDF)", "PDF.setPageSetting(1)",
                           "PDF.setPaperWidth(200)", "setPaperHeight FAILED"}));
    // The printer made current stays current for the next call.
    listar.SkokniRed();
    EXPECT_EQ(take(), (Ops{"PDF.printLine(\"\")", "PDF.getY()"}));
}

TEST_F(ListarTest, EachStepUsesThePrinterCurrentAtThatStep) {
    Listar other{service};
    // Another object switches the shared service to PDF. A Listar that kept the printer it was
    // created with would still write to LPT here.
    other.PostaviPrinter(u"PDF", -1, -1);
    take();
    listar.PecatiRed(10.0f, u"row");
    // The row goes to y 0, the untouched cursor of listar, although the empty line from
    // PostaviPrinter has already moved PDF down.
    EXPECT_EQ(take(), (Ops{"PDF.setX(10)", "PDF.setY(0)", "PDF.printLine(\"row\")", "PDF.getY()"}));
}

// ---- cursor methods ---------------------------------------------------------

TEST_F(ListarTest, PecXY0PlacesAndPrintsWithoutTouchingTheCursor) {
    listar.xx = 1.0f;
    listar.yy = 2.0f;
    // These values are exact in binary, so their logged text has no rounding digits.
    listar.PecXY0(12.5f, 30.25f, u"text");
    EXPECT_EQ(take(), (Ops{"LPT.setX(12.5)", "LPT.setY(30.25)", "LPT.printLine(\"text\")"}));
    EXPECT_EQ(listar.xx, 1.0f);
    EXPECT_EQ(listar.yy, 2.0f);
    // A row after it prints at the old yy, on top of the PecXY0 text if they meet.
    listar.PecatiRed(0.0f, u"row");
    EXPECT_EQ(take(), (Ops{"LPT.setX(0)", "LPT.setY(2)", "LPT.printLine(\"row\")", "LPT.getY()"}));
}

TEST_F(ListarTest, DodajProredAddsToThePrinterPositionNotToTheCursor) {
    // Printer and cursor start far apart so the result shows which one was used: 20 + 5 gives 25,
    // whereas adding to the cursor would give 105.
    service.current().y = 20.0f;
    listar.yy = 100.0f;
    listar.DodajProred(5.0f);
    EXPECT_EQ(take(), (Ops{"LPT.getY()"}));
    EXPECT_FLOAT_EQ(listar.yy, 25.0f);
    EXPECT_FLOAT_EQ(service.current().y, 20.0f); // the printer does not move

    float reported = 0.0f;
    listar.PozicijaPoY(reported);
    EXPECT_FLOAT_EQ(reported, 20.0f); // differs from yy by the extra space

    listar.PecatiRed(3.0f, u"row"); // the extra space takes effect here
    // The first getY comes from PozicijaPoY above; the rest belong to the row.
    EXPECT_EQ(take(), (Ops{"LPT.getY()", "LPT.setX(3)", "LPT.setY(25)", "LPT.printLine(\"row\")",
                           "LPT.getY()"}));
    EXPECT_FLOAT_EQ(listar.yy, 29.5f);

    // A negative amount moves the cursor up: the printer stands at 29.5 after the row, so yy
    // becomes 19.5.
    listar.DodajProred(-10.0f);
    EXPECT_FLOAT_EQ(listar.yy, 19.5f);
}

TEST_F(ListarTest, DodajProredOfZeroOrNotANumberDoesNothing) {
    listar.yy = 7.0f;
    // -0.0f compares equal to zero, and NaN is skipped as well. The empty log shows that the
    // method returns before even asking the printer for its position.
    for (float v : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        listar.DodajProred(v);
    }
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(listar.yy, 7.0f);
}

TEST_F(ListarTest, DodajProredBeyondTheFloatRangeStoresInfinityAndFailsWithOverflow) {
    // FLT_MAX + FLT_MAX rounds to infinity. The sum is stored in yy before the failure is raised,
    // so the caller finds the infinite value there.
    service.current().y = FLT_MAX;
    EXPECT_EQ(failureCode([&] { listar.DodajProred(FLT_MAX); }), kOverflow);
    EXPECT_TRUE(std::isinf(listar.yy) && listar.yy > 0);

    service.current().y = 0.0f;
    EXPECT_EQ(failureCode([&] { listar.DodajProred(-std::numeric_limits<float>::infinity()); }),
              kOverflow);
    EXPECT_TRUE(std::isinf(listar.yy) && listar.yy < 0);
    // The object stays usable.
    listar.DodajProred(1.0f);
    // Recovery works because the sum starts from the printer's y, which is 0, and not from the
    // infinite yy.
    EXPECT_FLOAT_EQ(listar.yy, 1.0f);
}

TEST_F(ListarTest, SkokniRedStartsFromThePrinterPositionSoExtraSpaceAndPostaviYAreLost) {
    service.current().y = 10.0f;
    listar.DodajProred(5.0f);
    listar.SkokniRed();
    // DodajProred had set yy to 15, but the empty line is printed from the printer's 10, and yy is
    // then read back as 14.5.
    EXPECT_FLOAT_EQ(listar.yy, 14.5f);
    listar.PostaviY(80.0f);
    listar.SkokniRed();
    // The 80 is dropped the same way: 14.5 + 4.5 gives 19.
    EXPECT_FLOAT_EQ(listar.yy, 19.0f);
    EXPECT_EQ(take(), (Ops{"LPT.getY()", "LPT.printLine(\"\")", "LPT.getY()", "LPT.printLine(\"\")",
                           "LPT.getY()"}));
}

TEST_F(ListarTest, PostaviYOnlyStoresTheCursor) {
    listar.PostaviY(-3.5f);
    EXPECT_EQ(listar.yy, -3.5f);
    EXPECT_TRUE(take().empty());
}

TEST_F(ListarTest, NovaStranaResetsTheCursorAfterTheNewPageAndKeepsItWhenThatFails) {
    listar.xx = 9.0f;
    listar.yy = 99.0f;
    // The armed failure is used up by one call, so the second NovaStrana succeeds. Resetting the
    // cursor before newPage would lose the old position when the page change fails.
    service.log.failOn("newPage", kInjected);
    EXPECT_EQ(failureCode([&] { listar.NovaStrana(); }), kInjected);
    EXPECT_EQ(listar.xx, 9.0f);
    EXPECT_EQ(listar.yy, 99.0f);
    listar.NovaStrana();
    EXPECT_EQ(listar.xx, 0.0f);
    EXPECT_EQ(listar.yy, 0.0f);
    EXPECT_EQ(take(), (Ops{"newPage FAILED", "LPT.newPage()"}));
}

TEST_F(ListarTest, ZavrsiPrinterEndsTheDocumentAndIgnoresItsArguments) {
    listar.xx = 1.0f;
    listar.yy = 2.0f;
    // A named variable rather than a literal, so the test can check that the call leaves the
    // caller's text as it was.
    std::u16string total = u"1.234,00";
    listar.ZavrsiPrinter(55.0f, total);
    EXPECT_EQ(take(), (Ops{"LPT.endDocument()"}));
    EXPECT_EQ(total, u"1.234,00");
    EXPECT_EQ(listar.xx, 1.0f);
    EXPECT_EQ(listar.yy, 2.0f);
}

TEST_F(ListarTest, PozicijaPoXAndPoYReportThePrinterAndWriteNothingOnFailure) {
    service.current().x = 11.0f;
    service.current().y = 22.0f;
    // Cursor values unlike the printer's 11 and 22, so a method reporting xx or yy would be
    // caught.
    listar.xx = 1.0f;
    listar.yy = 2.0f;
    float x = 0.0f;
    float y = 0.0f;
    listar.PozicijaPoX(x);
    listar.PozicijaPoY(y);
    EXPECT_EQ(x, 11.0f);
    EXPECT_EQ(y, 22.0f);
    service.log.failOn("getY", kInjected);
    // A marker value: the output argument may be written only after the printer has answered.
    float untouched = -5.0f;
    EXPECT_EQ(failureCode([&] { listar.PozicijaPoY(untouched); }), kInjected);
    EXPECT_EQ(untouched, -5.0f);
}

// ---- fonts ------------------------------------------------------------------

TEST_F(ListarTest, PostaviFontSetsTheKeywordsFontNameThenBold) {
    struct Case {
        std::u16string keyword;
        std::string font;
        bool bold;
    };
    // Keywords match exactly, with no trimming or case folding. The fallback shares its font with
    // Zdebeleni but not the bold, and lowercase "condproba" gets the fallback instead of printing
    // the probe line.
    const Case cases[] = {
        {u"Ogromni", "Draft 8cpi", false},
        {u"OgrBold", "Draft 8cpi", true},
        {u"Zdebeleni", "Draft 10cpi", true},
        {u"Elt", "Draft 12cpi", false},
        {u"EltBold", "Draft 12cpi", true},
        {u"Cond15", "Draft 15cpi", false},
        {u"Condensed", "Draft 17cpi", false},
        {u"Cond20", "Draft 20cpi", false},
        // every other text: 10 cpi without bold
        {u"ogromni", "Draft 10cpi", false},
        {u"ZDEBELENI", "Draft 10cpi", false},
        {u" Elt", "Draft 10cpi", false},
        {u"Elt ", "Draft 10cpi", false},
        {u"", "Draft 10cpi", false},
        {u"Draft 10cpi", "Draft 10cpi", false},
        {u"condproba", "Draft 10cpi", false},
    };
    for (const Case &c : cases) {
        take();
        listar.PostaviFont(c.keyword);
        // Bold is sent even when false. Otherwise Elt, coming right after Zdebeleni, would inherit
        // its bold.
        EXPECT_EQ(take(),
                  (Ops{"LPT.setFontName(\"" + c.font + "\")",
                       std::string("LPT.setFontBold(") + (c.bold ? "true" : "false") + ")"}))
            << listar_test::ascii(c.keyword);
    }
}

TEST_F(ListarTest, CondProbaPrintsItsLineAndLeavesFontAndCursor) {
    service.current().y = 12.0f;
    listar.yy = 12.0f;
    listar.PostaviFont(u"CondProba");
    // No font operation and no getY: the printer moves from 12 to 16.5 while yy stays at 12, which
    // is why the next row overprints the probe.
    EXPECT_EQ(take(), (Ops{"LPT.printLine(\"/(s17.00H\")"}));
    EXPECT_EQ(listar.yy, 12.0f);
    EXPECT_FLOAT_EQ(service.current().y, 16.5f);
    // The next row lands on the very line that holds the probe text.
    listar.PecatiRed(0.0f, u"row");
    EXPECT_EQ(take(), (Ops{"LPT.setX(0)", "LPT.setY(12)", "LPT.printLine(\"row\")", "LPT.getY()"}));
}

TEST(FontTable, HasTheKeywordRowsInOrderAndTheFallbackLast) {
    // This has to be a view of the table's own rows, not a copy, because the last check compares
    // the address of a found row with the address of the last row here.
    const auto table = listar::fontTable();
    // ASSERT rather than EXPECT: a shorter table must end the test before table[8] is read.
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table.front().keyword, u"Ogromni");
    EXPECT_EQ(table[8].keyword, u"CondProba");
    EXPECT_TRUE(table[8].printsProbe);
    EXPECT_EQ(table.back().fontName, u"Draft 10cpi");
    EXPECT_FALSE(table.back().bold);
    // Only 8, 10 and 12 cpi ever come in bold.
    for (const auto &row : table) {
        if (row.bold) {
            EXPECT_TRUE(row.fontName == u"Draft 8cpi" || row.fontName == u"Draft 10cpi" ||
                        row.fontName == u"Draft 12cpi");
        }
    }
    EXPECT_EQ(&listar::findFontRow(u"anything"), &table.back());
}

TEST_F(ListarTest, PostaviFontFailingAtBoldKeepsTheNameSet) {
    // The name is sent before the bold flag, so a failure at bold leaves the new font name with
    // the previous bold state.
    service.log.failOn("setFontBold", kInjected);
    EXPECT_EQ(failureCode([&] { listar.PostaviFont(u"OgrBold"); }), kInjected);
    EXPECT_EQ(take(), (Ops{"LPT.setFontName(\"Draft 8cpi\")", "setFontBold FAILED"}));
}

TEST_F(ListarTest, PostaviNeDraftFontSetsNameAndSizeAndLeavesBold) {
    // The size is not checked or clamped on the way: zero, negative and extreme values reach the
    // printer as given.
    const int16_t sizes[] = {12, 0, -5, 32767, -32768};
    for (int16_t size : sizes) {
        take();
        listar.PostaviNeDraftFont(u"DejaVu Sans", size);
        EXPECT_EQ(take(), (Ops{"LPT.setFontName(\"DejaVu Sans\")",
                               "LPT.setFontSize(" + listar_test::num(size) + ")"}));
    }
    listar.PostaviNeDraftFont(u"", 10);
    EXPECT_EQ(take(), (Ops{"LPT.setFontName(\"\")", "LPT.setFontSize(10)"}));
    service.log.failOn("setFontSize", kInjected);
    EXPECT_EQ(failureCode([&] { listar.PostaviNeDraftFont(u"Serif", 400); }), kInjected);
    EXPECT_EQ(take(), (Ops{"LPT.setFontName(\"Serif\")", "setFontSize FAILED"}));
}

// ---- document blocks --------------------------------------------------------

TEST_F(ListarTest, PecatiZaglaviePrintsThreeLinesAtItsPitchAndAnEmptyLine) {
    listar.xx = 5.0f;
    listar.yy = 50.0f; // ignored: the header is placed by y alone
    // Lines go to 10, 16 and 22, each y being the previous plus the pitch of 6. The closing empty
    // line has no setY and follows wherever the third line ended.
    listar.PecatiZaglavie(20.0f, 10.0f, 6.0f, u"Ime", u"Adresa", u"Mesto");
    EXPECT_EQ(take(),
              (Ops{"LPT.setX(20)", "LPT.setY(10)", "LPT.printLine(\"Ime\")", "LPT.setX(20)",
                   "LPT.setY(16)", "LPT.printLine(\"Adresa\")", "LPT.setX(20)", "LPT.setY(22)",
                   "LPT.printLine(\"Mesto\")", "LPT.printLine(\"\")", "LPT.getY()"}));
    EXPECT_EQ(listar.xx, 0.0f);
    // The cursor is read back from the printer: the third line starts at 22, and it and the empty
    // line add 4.5 each, giving 31.
    EXPECT_FLOAT_EQ(listar.yy, 10.0f + 2 * 6.0f + 2 * 4.5f);
}

TEST_F(ListarTest, PecatiZaglavieWithZeroPitchOrEmptyTextsStillTakesItsFullHeight) {
    // With no pitch the three lines overprint at y 30, and the cursor ends at 39.
    listar.PecatiZaglavie(0.0f, 30.0f, 0.0f, u"", u"", u"");
    EXPECT_EQ(take(), (Ops{"LPT.setX(0)", "LPT.setY(30)", "LPT.printLine(\"\")", "LPT.setX(0)",
                           "LPT.setY(30)", "LPT.printLine(\"\")", "LPT.setX(0)", "LPT.setY(30)",
                           "LPT.printLine(\"\")", "LPT.printLine(\"\")", "LPT.getY()"}));
    EXPECT_FLOAT_EQ(listar.yy, 30.0f + 2 * 4.5f);
}

TEST_F(ListarTest, PecatiZaglavieFailingMidwayKeepsTheLinesPrintedAndTheCursorAtZero) {
    listar.xx = 3.0f;
    listar.yy = 40.0f;
    // The last argument picks the second printLine, so the first line gets through.
    service.log.failOn("printLine", kInjected, 2);
    EXPECT_EQ(failureCode([&] { listar.PecatiZaglavie(1.0f, 2.0f, 3.0f, u"a", u"b", u"c"); }),
              kInjected);
    EXPECT_EQ(take(), (Ops{"LPT.setX(1)", "LPT.setY(2)", "LPT.printLine(\"a\")", "LPT.setX(1)",
                           "LPT.setY(5)", "printLine FAILED"}));
    EXPECT_EQ(listar.xx, 0.0f);
    // The cursor is zeroed before the first line is printed and takes its final value only at the
    // end, so a failure in between leaves 0 and not the old 40.
    EXPECT_EQ(listar.yy, 0.0f);
}

TEST_F(ListarTest, PecatiZaglavieOverflowingItsPitchFailsBeforeTheNextLine) {
    EXPECT_EQ(failureCode([&] {
                  listar.PecatiZaglavie(0.0f, FLT_MAX, FLT_MAX, u"first", u"second", u"third");
              }),
              kOverflow);
    // The y of the second line is computed before its setX, so the overflow stops the header right
    // after the first line. The fake's own num() formats FLT_MAX to match the log.
    EXPECT_EQ(take(), (Ops{"LPT.setX(0)", "LPT.setY(" + listar_test::num(FLT_MAX) + ")",
                           "LPT.printLine(\"first\")"}));
    EXPECT_EQ(listar.yy, 0.0f);
}

TEST_F(ListarTest, PecatiNaslTablicaPrintsTitleAtXAndTheUnderlineFromTheLeftEdge) {
    listar.yy = 40.0f;
    listar.PecatiNaslTablica(40.0f, u"Artikal  Kolicina");
    // The underline is printed without setX or setY, so it follows directly below the title and
    // ignores the title's x of 40.
    EXPECT_EQ(take(), (Ops{"LPT.setX(40)", "LPT.setY(40)", "LPT.printLine(\"Artikal  Kolicina\")",
                           "LPT.printLine(\"" + std::string(60, '_') + "\")", "LPT.getY()"}));
    EXPECT_FLOAT_EQ(listar.yy, 49.0f); // two lines
}

TEST_F(ListarTest, PecatiRedPrintsAtTheCursorAndAdvancesItOneLine) {
    listar.yy = 10.0f;
    const std::u16string rows[] = {u"one", u"two", u"three"};
    for (const auto &row : rows) {
        listar.PecatiRed(15.0f, row);
    }
    // Each setY repeats the position read back after the previous row: 10, 14.5, 19, and finally
    // 23.5 in yy.
    EXPECT_EQ(take(),
              (Ops{"LPT.setX(15)", "LPT.setY(10)", "LPT.printLine(\"one\")", "LPT.getY()",
                   "LPT.setX(15)", "LPT.setY(14.5)", "LPT.printLine(\"two\")", "LPT.getY()",
                   "LPT.setX(15)", "LPT.setY(19)", "LPT.printLine(\"three\")", "LPT.getY()"}));
    EXPECT_FLOAT_EQ(listar.yy, 23.5f);
}

TEST_F(ListarTest, PecatiRedFailingToPrintLeavesTheCursor) {
    listar.yy = 10.0f;
    // The cursor changes only through the getY after printing, which a failed printLine never
    // reaches.
    service.log.failOn("printLine", kInjected);
    EXPECT_EQ(failureCode([&] { listar.PecatiRed(0.0f, u"row"); }), kInjected);
    EXPECT_EQ(listar.yy, 10.0f);
}

TEST_F(ListarTest, PecatiLogoLoadsAndDrawsAtXYWithoutTouchingCursorOrPosition) {
    listar.xx = 1.0f;
    listar.yy = 2.0f;
    listar.PecatiLogo(u"logo.bmp", 150.0f, 8.5f);
    // The coordinates travel inside drawPicture, so no setX or setY is sent.
    EXPECT_EQ(take(), (Ops{"loadPicture(\"logo.bmp\")", "LPT.drawPicture(logo.bmp,150,8.5)"}));
    EXPECT_EQ(listar.xx, 1.0f);
    EXPECT_EQ(listar.yy, 2.0f);

    // A null picture from the loader is not an error for PecatiLogo: it is still passed on, and
    // the fake logs it as "empty".
    service.loaderReturnsNull = true;
    listar.PecatiLogo(u"none", 1.0f, 2.0f);
    EXPECT_EQ(take(), (Ops{"loadPicture(\"none\")", "LPT.drawPicture(empty,1,2)"}));
}

TEST_F(ListarTest, PecatiLogoThatCannotBeLoadedDrawsNothing) {
    // A code other than kInjected, showing that the loader's own code reaches the caller
    // unchanged.
    service.log.failOn("loadPicture", 0x80040504u);
    EXPECT_EQ(failureCode([&] { listar.PecatiLogo(u"missing.png", 0.0f, 0.0f); }), 0x80040504u);
    EXPECT_EQ(take(), (Ops{"loadPicture FAILED"}));
}

// A NUL would end the text (or the file name) at the printer's interface and
// lose what follows: every text and the picture's name are refused whole, with
// the code of a bad value, before anything reaches the printer.
TEST_F(ListarTest, ANulInATextOrAPictureNameIsRefusedBeforeAnythingIsPrinted) {
    using namespace std::string_literals;
    // The s suffix keeps the full length; building the string from a plain literal would stop at
    // the first NUL and leave nothing to refuse.
    const std::u16string nul = u"ok.png\0.txt"s;
    const std::u16string row = u"Leb 2\0 x 35.50"s;
    const std::u16string first = u"\0"s;
    // Covers a NUL in the middle and at the very start. The third-line case matters most for
    // PecatiZaglavie: all its texts must be checked before the first one is printed.
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"PecatiLogo", [&] { listar.PecatiLogo(nul, 1.0f, 2.0f); }},
        {"PecatiRed", [&] { listar.PecatiRed(10.0f, row); }},
        {"PecatiRed at the start", [&] { listar.PecatiRed(10.0f, first); }},
        {"PecXY0", [&] { listar.PecXY0(1.0f, 2.0f, row); }},
        {"PecatiNaslTablica", [&] { listar.PecatiNaslTablica(1.0f, row); }},
        {"PecatiZaglavie, first line", [&] { listar.PecatiZaglavie(1, 2, 3, row, u"b", u"c"); }},
        {"PecatiZaglavie, third line", [&] { listar.PecatiZaglavie(1, 2, 3, u"a", u"b", row); }},
    };
    for (const auto &[what, call] : cases) {
        listar.xx = 3.0f;
        listar.yy = 40.0f;
        take();
        EXPECT_EQ(failureCode(call), kRefusedValue) << what;
        EXPECT_TRUE(take().empty()) << what;
        // For PecatiZaglavie this also fixes the order: the check must precede the zeroing of the
        // cursor, or 3 and 40 would be gone.
        EXPECT_EQ(listar.xx, 3.0f) << what;
        EXPECT_EQ(listar.yy, 40.0f) << what;
    }
    // The text of the failure says what was refused.
    try {
        listar.PecatiLogo(nul, 0.0f, 0.0f);
    } catch (const platform::Failure &f) {
        // The position counts from zero: "ok.png" fills 0 to 5, so the NUL is at 6.
        EXPECT_NE(f.description().find("NUL character (at position 6)"), std::string::npos)
            << f.description();
    }
}

TEST_F(ListarTest, TwoObjectsShareThePrinterAndKeepTheirOwnCursor) {
    Listar second{service};
    listar.PostaviY(10.0f);
    second.PostaviY(50.0f);
    listar.PecatiRed(0.0f, u"a");
    second.PecatiRed(0.0f, u"b");
    // Each row sets its own y before printing, so the line printed by the first object does not
    // shift the second one's row from 50.
    EXPECT_EQ(take(), (Ops{"LPT.setX(0)", "LPT.setY(10)", "LPT.printLine(\"a\")", "LPT.getY()",
                           "LPT.setX(0)", "LPT.setY(50)", "LPT.printLine(\"b\")", "LPT.getY()"}));
    EXPECT_FLOAT_EQ(listar.yy, 14.5f);
    EXPECT_FLOAT_EQ(second.yy, 54.5f);
}

} // namespace
