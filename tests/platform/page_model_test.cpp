// The printer service's page model on its own: the checks of the host's
// values, the unit conversions, the position and line advance, the font
// choice and the page state, as every backend relies on them; and the steps
// the backends share (drawing a picture, the quiet finish).
#include "platform/page_model.h"

#include "platform/printer_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace platform::printer;

// Cast to the integer type that codeOf returns, so the two compare directly.
constexpr uint32_t kRefusedValue = static_cast<uint32_t>(PrinterCode::RefusedValue);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The failure code `f` throws, 0 when it throws none.
uint32_t codeOf(const std::function<void()> &f) {
    // Only platform::Failure is caught; another exception leaves and fails the test. A caught
    // failure must also carry a description, so each refusal checked through here is tested for
    // its text as well.
    try {
        f();
    } catch (const platform::Failure &failure) {
        EXPECT_FALSE(failure.description().empty());
        return failure.code();
    }
    return 0;
}

TEST(PageModel, UnitsConvertToAndFromPoints) {
    struct Case {
        int16_t code;
        float value;
        double points;
    };
    // A point is 1/72 inch and a twip 1/1440 inch, so 1440 twips, 25.4 mm and 2.54 cm all make 72
    // points. The negative case shows that positions left of or above the origin convert like the
    // others: -10 mm is about -28.35 points.
    const Case cases[] = {
        {UnitTwip, 1440.0f, 72.0},     {UnitPoint, 12.5f, 12.5},
        {UnitInch, 2.0f, 144.0},       {UnitMillimetre, 25.4f, 72.0},
        {UnitCentimetre, 2.54f, 72.0}, {UnitMillimetre, -10.0f, -10.0 * 72.0 / 25.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        PageModel model;
        model.setUnitOfMeasure(c.code);
        EXPECT_EQ(model.unitOfMeasure(), c.code);
        // The tolerance is needed because values such as 25.4f and 2.54f are not exact in a float.
        EXPECT_NEAR(model.toPoints(Axis::Horizontal, c.value), c.points, 1e-4);
        model.setHorizontalPosition(c.value);
        model.setVerticalPosition(c.value);
        EXPECT_NEAR(model.xPt(), c.points, 1e-4);
        EXPECT_NEAR(model.yPt(), c.points, 1e-4);
        // The model holds the position in points and converts it back to the current unit when
        // asked, so this checks the round trip.
        EXPECT_FLOAT_EQ(model.horizontalPosition(), c.value);
        EXPECT_FLOAT_EQ(model.verticalPosition(), c.value);
    }
    // A position stays where it is on the page when the unit changes.
    PageModel model;
    // No unit is set yet and a new model measures in twips: 1440 becomes 72 points, which reads as
    // 1 once the unit is the inch.
    model.setHorizontalPosition(1440.0f);
    model.setUnitOfMeasure(UnitInch);
    EXPECT_FLOAT_EQ(model.horizontalPosition(), 1.0f);
    EXPECT_FLOAT_EQ(model.fromPoints(36.0), 0.5f);
}

TEST(PageModel, ValuesThePrinterCannotTakeAreRefusedAndChangeNothing) {
    PageModel model;
    // The values set here differ from a new model's, so a refused call that reset something to its
    // default would show up below.
    model.setUnitOfMeasure(UnitMillimetre);
    model.setHorizontalPosition(10.0f);
    model.setVerticalPosition(20.0f);
    model.setFontSize(9.0f);
    model.setPaperWidth(11906);
    model.setPaperHeight(16838);
    model.setPageSetting(PageLandscape);
    const PageModel before = model;

    // The calls all act on the one model, so the comparison after the loop covers them together.
    // They include unit codes without a unit, values that are not finite, and values just past a
    // limit, such as 2160.5 against the largest font size of 2160.
    const std::function<void()> refused[] = {
        [&] { model.setUnitOfMeasure(0); },
        [&] { model.setUnitOfMeasure(3); },
        [&] { model.setUnitOfMeasure(4); },
        [&] { model.setUnitOfMeasure(8); },
        [&] { model.setUnitOfMeasure(-1); },
        [&] { model.setHorizontalPosition(kNaN); },
        [&] { model.setHorizontalPosition(kInf); },
        [&] { model.setVerticalPosition(-kInf); },
        [&] { model.toPoints(Axis::Vertical, kNaN); },
        [&] { model.setPageSetting(0); },
        [&] { model.setPageSetting(3); },
        [&] { model.setPaperWidth(0); },
        [&] { model.setPaperWidth(-1440); },
        [&] { model.setPaperHeight(kMaxPaperTwips + 1); },
        [&] { model.setFontSize(0.0f); },
        [&] { model.setFontSize(-12.0f); },
        [&] { model.setFontSize(2160.5f); },
        [&] { model.setFontSize(kNaN); },
        [&] { model.setFontSize(kInf); },
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_EQ(codeOf(refused[i]), kRefusedValue) << "case " << i;
    }
    EXPECT_EQ(model.unitOfMeasure(), before.unitOfMeasure());
    // Exact comparison is meant: a refused call must leave the stored number itself alone, not
    // merely a close one.
    EXPECT_EQ(model.xPt(), before.xPt());
    EXPECT_EQ(model.yPt(), before.yPt());
    EXPECT_EQ(model.font().sizePt, before.font().sizePt);
    EXPECT_EQ(model.paperWidthTwips(), before.paperWidthTwips());
    EXPECT_EQ(model.paperHeightTwips(), before.paperHeightTwips());
    EXPECT_TRUE(model.landscape());

    // The limits themselves are taken.
    model.setPaperWidth(1);
    model.setPaperHeight(kMaxPaperTwips);
    model.setFontSize(2160.0f);
    // 0.25 has an exact float and double form, so the stored size can be compared without a
    // tolerance.
    model.setFontSize(0.25f);
    EXPECT_EQ(model.font().sizePt, 0.25);
}

TEST(PageModel, ThePageIsThePaperTurnedByTheOrientationWithA4ForSidesNotSet) {
    PageModel model;
    EXPECT_FALSE(model.landscape());
    // A side that was not set stays empty here; A4 stands in only when the page size is worked
    // out.
    EXPECT_FALSE(model.paperWidthTwips());
    // A4 is 210 x 297 mm, and 210 * 72 / 25.4 is 595.276 points.
    EXPECT_NEAR(model.pageWidthPt(), 595.276, 1e-3);
    EXPECT_NEAR(model.pageHeightPt(), 841.890, 1e-3);
    model.setPageSetting(PageLandscape);
    EXPECT_NEAR(model.pageWidthPt(), 841.890, 1e-3);
    EXPECT_NEAR(model.pageHeightPt(), 595.276, 1e-3);
    // 4 * 1440 = 5760 twips are 288 points. The page is still landscape, so the paper's width
    // becomes the page's height, and the page's width comes from the A4 height that was never set.
    model.setPaperWidth(4 * 1440); // 4 inches wide, the height still A4's
    EXPECT_EQ(model.paperWidthTwips(), 4 * 1440);
    EXPECT_NEAR(model.pageWidthPt(), 841.890, 1e-3);
    EXPECT_DOUBLE_EQ(model.pageHeightPt(), 288.0);
    // Turning back to portrait swaps the sides again without touching the stored paper values.
    model.setPageSetting(PagePortrait);
    EXPECT_DOUBLE_EQ(model.pageWidthPt(), 288.0);
    EXPECT_NEAR(model.pageHeightPt(), 841.890, 1e-3);
}

TEST(PageModel, LinesAdvanceByTheMeasuredLineAndNewPagesGoHome) {
    PageModel model;
    model.setUnitOfMeasure(UnitPoint);
    model.setHorizontalPosition(30.0f);
    model.setVerticalPosition(40.0f);
    model.advanceLine(); // nothing measured yet: no advance
    // The line start is taken even when there is no height to advance by.
    EXPECT_EQ(model.xPt(), 0.0);
    EXPECT_EQ(model.yPt(), 40.0);
    model.setLineHeight(13.8);
    // The position is moved off the left edge again so that the return to x = 0 is tested with a
    // measured line too.
    model.setHorizontalPosition(30.0f);
    model.advanceLine();
    model.advanceLine();
    EXPECT_EQ(model.xPt(), 0.0);
    // Each advance adds the last height set, so y is 40 + 27.6 = 67.6; the height stays in force
    // until it is set again.
    EXPECT_NEAR(model.yPt(), 40.0 + 2 * 13.8, 1e-9);
    EXPECT_DOUBLE_EQ(model.lineHeightPt(), 13.8);
    model.home();
    EXPECT_EQ(model.xPt(), 0.0);
    EXPECT_EQ(model.yPt(), 0.0);
}

TEST(PageModel, OutputFarOffThePageIsNotDrawn) {
    struct Case {
        double x;
        double y;
        bool drawn;
    };
    // The limit applies to each axis on its own, in both directions, and the limit value itself is
    // already too far. Positions moderately off the page, such as -500, are still drawn, since
    // part of the output may reach onto the page.
    const Case cases[] = {
        {0.0, 0.0, true},
        {-500.0, 99999.0, true},
        {999999.0, -999999.0, true},
        {kFarOffPagePt, 0.0, false},
        {0.0, -kFarOffPagePt, false},
        {-2e9, 2e9, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PageModel::drawable(c.x, c.y), c.drawn) << c.x << ", " << c.y;
    }
    PageModel model;
    model.setUnitOfMeasure(UnitInch);
    // The setter accepts this finite position and keeps it; only the drawing check turns it down,
    // and a later move back onto the page makes output possible again.
    model.setVerticalPosition(20000.0f); // 1.44e6 points down
    EXPECT_FALSE(model.atDrawablePosition());
    model.setVerticalPosition(2.0f);
    EXPECT_TRUE(model.atDrawablePosition());
}

TEST(PageModel, TheFontChoiceKeepsNameSizeWeightAndDraftPitch) {
    PageModel model;
    EXPECT_EQ(model.font().name, u"Draft 10cpi");
    // The default name must have its pitch from the start, before any call to setFontName.
    EXPECT_EQ(model.font().draftPitch, draftPitch(model.font().name));
    EXPECT_EQ(model.font().sizePt, 12.0);
    EXPECT_FALSE(model.font().bold);

    struct Case {
        std::u16string name;
        std::optional<int> pitch;
    };
    // Draft and other names alternate, so a pitch left over from the name before would be noticed.
    // The empty name is accepted and simply has no pitch.
    const Case cases[] = {
        {u"Draft 17cpi", 17}, {u"Arial", std::nullopt}, {u"Draft 5cpi", 5}, {u"", std::nullopt}};
    for (const Case &c : cases) {
        model.setFontName(c.name);
        EXPECT_EQ(model.font().name, c.name);
        EXPECT_EQ(model.font().draftPitch, c.pitch);
    }
    model.setFontBold(true);
    model.setFontSize(8.5f);
    EXPECT_TRUE(model.font().bold);
    EXPECT_EQ(model.font().sizePt, 8.5);
    // Changing the weight and size must leave the name alone, which is still the empty one set
    // last in the loop.
    EXPECT_EQ(model.font().name, u"");
}

TEST(PageModel, PageStateCountsThePagesOfEachDocument) {
    PageModel model;
    EXPECT_FALSE(model.documentOpen());
    EXPECT_FALSE(model.pageOpen());
    EXPECT_EQ(model.pageCount(), 0);

    // Opening a document does not open a page; the count rises with openPage and is not lowered by
    // closePage.
    model.openDocument();
    EXPECT_TRUE(model.documentOpen());
    EXPECT_FALSE(model.pageOpen());
    EXPECT_EQ(model.pageCount(), 0);
    model.openPage();
    EXPECT_TRUE(model.pageOpen());
    EXPECT_EQ(model.pageCount(), 1);
    model.closePage();
    EXPECT_FALSE(model.pageOpen());
    EXPECT_TRUE(model.documentOpen());
    model.openPage();
    EXPECT_EQ(model.pageCount(), 2);

    model.setUnitOfMeasure(UnitPoint);
    model.setHorizontalPosition(5.0f);
    // The second page is still open here, so closing the document has to close the page and clear
    // the count as well.
    model.closeDocument();
    EXPECT_FALSE(model.documentOpen());
    EXPECT_FALSE(model.pageOpen());
    EXPECT_EQ(model.pageCount(), 0);
    EXPECT_EQ(model.xPt(), 5.0); // the backend decides when to go home

    model.openDocument();
    model.openPage();
    // The count starts over: this is page 1 of the second document, not page 3.
    EXPECT_EQ(model.pageCount(), 1);
}

TEST(PageModel, APageSettingChangeIsReportedOnceAndNotForTheDocumentItOpensWith) {
    PageModel model;
    model.setPaperWidth(8000);
    // Opening the document clears the change left by setPaperWidth, which would otherwise be
    // reported as a change made inside the document.
    model.openDocument(); // the document starts with the settings given so far
    EXPECT_FALSE(model.takePageSettingsChange());

    // Each step gives a value other than the one in force: portrait to landscape and back, the
    // width from 8000 to 9000, the height from not set to 9000. The orientation and both sides
    // must therefore each raise the mark.
    const std::function<void()> changes[] = {
        [&] { model.setPageSetting(PageLandscape); },
        [&] { model.setPageSetting(PagePortrait); },
        [&] { model.setPaperWidth(9000); },
        [&] { model.setPaperHeight(9000); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        changes[i]();
        EXPECT_TRUE(model.takePageSettingsChange()) << "case " << i;
        // Taking the change also clears it, so a caller must act on the first answer; a second
        // call finds nothing.
        EXPECT_FALSE(model.takePageSettingsChange()) << "case " << i;
    }
    // Neither a refused setting nor the unit, position or font is a page
    // setting change.
    EXPECT_NE(codeOf([&] { model.setPaperHeight(0); }), 0u);
    model.setUnitOfMeasure(UnitInch);
    model.setHorizontalPosition(1.0f);
    model.setFontSize(10.0f);
    EXPECT_FALSE(model.takePageSettingsChange());
}

// A backend's view: the Printer calls that the model answers alone, and the
// steps every backend takes around its own drawing, each step recorded.
class ProbePicture final : public Picture {
public:
    bool empty() const override { return false; }
};

// A minimal backend: the base class holds the model and the shared order of steps, and this class
// supplies the hooks they call. Each hook notes its name in steps, so a test can compare the exact
// sequence.
class ProbePrinter final : public PageModelPrinter {
public:
    const PageModel &model() const { return model_; }
    std::vector<std::string> steps;
    bool endFails = false;

    // The text is ignored; only the line advance, which is the model's part, takes place.
    void printLine(const std::u16string &) override { model_.advanceLine(); }
    void setFontName(const std::u16string &name) override { model_.setFontName(name); }
    void setFontSize(float points) override { model_.setFontSize(points); }
    void setFontBold(bool bold) override { model_.setFontBold(bold); }
    void newPage() override {}
    void endDocument() override {
        // Noted before the failure is thrown, so the record shows that ending was tried even when
        // it fails.
        steps.push_back("end");
        if (endFails) {
            fail(PrinterCode::OutputFailed, "the probe's document cannot end");
        }
    }
    void drawPicture(const Picture &picture, float x, float y) override {
        // The shared routine gets two callbacks: the first turns the picture into this backend's
        // own type or throws, the second draws at a position already converted to points.
        drawPictureWith(
            picture, x, y,
            [this](const Picture &p) -> const ProbePicture & {
                // Noted before ownPicture checks the type, so a foreign picture leaves "prepare"
                // behind but no "page".
                steps.push_back("prepare");
                return ownPicture<ProbePicture>(p);
            },
            [this](const ProbePicture &, double xPt, double yPt) {
                // Rounding to whole numbers keeps the text stable: 1 x 2 inches is noted as "draw
                // 72,144".
                steps.push_back("draw " + std::to_string(std::lround(xPt)) + "," +
                                std::to_string(std::lround(yPt)));
            });
    }

private:
    void startPage() override { steps.push_back("page"); }
    void dropDocument() noexcept override { steps.push_back("drop"); }
};

// It is not empty, so it gets past the first check and only the type check in ownPicture can
// refuse it.
class ForeignPicture final : public Picture {
public:
    bool empty() const override { return false; }
};

// The picture-drawing steps of every backend, in their order: nothing for an
// empty picture, the position checked before the picture is looked at, a
// foreign picture refused before the page opens, a picture far off the page
// opening the page but not drawn.
TEST(PageModel, EveryBackendDrawsAPictureThroughTheSameSteps) {
    using Steps = std::vector<std::string>;
    const ProbePicture own;
    const ForeignPicture foreign;
    const EmptyPicture none;
    // A NaN position with an empty picture gives no failure, because emptiness is tested first. An
    // infinite position stops before "prepare". At 1e5 inches, or 7.2 million points, the position
    // is finite but past the drawing limit, so the page opens and no draw step follows.
    const struct {
        const char *what;
        const Picture *picture;
        float x, y;
        uint32_t code;
        Steps steps;
    } cases[] = {
        {"drawn", &own, 1.0f, 2.0f, 0, {"prepare", "page", "draw 72,144"}},
        {"empty", &none, 1.0f, 2.0f, 0, {}},
        {"empty at a position that is not finite", &none, kNaN, 2.0f, 0, {}},
        {"position not finite", &own, 1.0f, kInf, kRefusedValue, {}},
        {"another service's picture", &foreign, 1.0f, 2.0f, kRefusedValue, {"prepare"}},
        {"far off the page", &own, 1.0e5f, 2.0f, 0, {"prepare", "page"}},
    };
    for (const auto &c : cases) {
        // A new probe for each case, so the steps of one do not run into the next.
        ProbePrinter probe;
        probe.setUnitOfMeasure(UnitInch);
        EXPECT_EQ(codeOf([&] { probe.drawPicture(*c.picture, c.x, c.y); }), c.code) << c.what;
        EXPECT_EQ(probe.steps, c.steps) << c.what;
    }
}

// The quiet finish at a thread's end: the document is ended, and dropped when
// that fails, without a failure leaving.
TEST(PageModel, AQuietFinishEndsTheDocumentOrDropsIt) {
    ProbePrinter ends;
    ends.finishQuietly();
    EXPECT_EQ(ends.steps, (std::vector<std::string>{"end"}));
    ProbePrinter fails;
    fails.endFails = true;
    // Called without codeOf: the failure from endDocument must be held inside, and one that
    // escaped would fail the test. Dropping follows only after a failed end, as the first probe's
    // single step shows.
    fails.finishQuietly();
    EXPECT_EQ(fails.steps, (std::vector<std::string>{"end", "drop"}));
}

TEST(PageModel, ThePrinterInterfaceReachesTheModel) {
    ProbePrinter probe;
    // The calls go through the base interface to show that they reach the model without the
    // backend overriding them.
    Printer &printer = probe;
    printer.setUnitOfMeasure(UnitInch);
    printer.setHorizontalPosition(1.0f);
    printer.setVerticalPosition(2.0f);
    // Whole inches give exact point values, so no tolerance is needed.
    EXPECT_EQ(probe.model().xPt(), 72.0);
    EXPECT_EQ(probe.model().yPt(), 144.0);
    EXPECT_FLOAT_EQ(printer.horizontalPosition(), 1.0f);
    EXPECT_FLOAT_EQ(printer.verticalPosition(), 2.0f);
    printer.setPageSetting(PageLandscape);
    printer.setPaperWidth(1440);
    printer.setPaperHeight(2880);
    EXPECT_TRUE(probe.model().landscape());
    EXPECT_EQ(probe.model().paperWidthTwips(), 1440);
    EXPECT_EQ(probe.model().paperHeightTwips(), 2880);
    // The model's refusals must come out through the interface with their code unchanged.
    EXPECT_EQ(codeOf([&] { printer.setUnitOfMeasure(9); }), kRefusedValue);
    EXPECT_EQ(codeOf([&] { printer.setPaperWidth(0); }), kRefusedValue);
}

} // namespace
