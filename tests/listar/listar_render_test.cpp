// Documents through Listar and the real POSIX printer service into PDF files,
// checked on the PDF itself with poppler's tools: positions in mm within
// 0.1 mm, exact characters per inch, pictures at their own size.
#include "listar/listar.h"
#include "platform/utf.h"
#include "support/pdf_reader.h"
#include "support/picture_files.h"
#include "support/print_server.h"
#include "support/printer_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

// Fault injection at the drawing library's boundary: this program's own
// cairo_show_text stands in front of cairo's and, when breakNextText is set,
// hands the next text on as ill-formed UTF-8, which leaves cairo's context in
// error as any failure inside the library would.
std::atomic<bool> breakNextText{false};
extern "C" void cairo_show_text(void *cr, const char *utf8) {
    using Real = void (*)(void *, const char *);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "cairo_show_text"));
    real(cr, breakNextText.exchange(false) ? "\xFF" : utf8);
}

namespace {

using listar::Listar;
using namespace listar_test;

constexpr double kTolMm = 0.1;
constexpr double kLineMm = 12.0 * kMmPerPt; // 12 pt, the draft line pitch
constexpr uint32_t kRefusedValue = 0x80040502u;
constexpr uint32_t kPictureUnreadable = 0x80040504u;
constexpr uint32_t kOutputFailed = 0x80040505u;
constexpr uint32_t kDrawingFailed = 0x80040507u;

// Without a print server: the PDF printer first, then the built-in ESC/P file
// printers and the machine's printer device files, if it has any.
void expectBuiltInPrintersOnly(const std::vector<platform::printer::PrinterInfo> &list) {
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0].deviceName, u"PDF");
    std::vector<std::u16string> rest;
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].deviceName.rfind(u"/dev/", 0) != 0) {
            rest.push_back(list[i].deviceName);
        }
    }
    EXPECT_EQ(rest, (std::vector<std::u16string>{u"ESC/P", u"ESC/P2"}));
}

class RenderTest : public ::testing::Test {
protected:
    // The thread's printer keeps its font from one test to the next: start each
    // from the draft printer's own 10 cpi at 12 points.
    void SetUp() override {
        ::setenv("LISTAR_PDF_DIR", out.path().c_str(), 1);
        // RowsAdvanceByOneLineOfTheCurrentSize leaves the thread on FreeSans at 14 points. Without
        // this reset, a test that runs after it would measure its rows against the wrong line
        // height.
        listar.PostaviNeDraftFont(u"Draft 10cpi", 12);
        listar.PostaviFont(u"");
    }

    // Ends the document and returns the one PDF it wrote.
    std::string finish() {
        std::u16string total;
        listar.ZavrsiPrinter(0.0f, total);
        return onlyFile(out);
    }

    // Members are destroyed in reverse order, so both folders outlive the Listar object declared
    // after them.
    TempDir out{"listar-out"};
    TempDir scratch{"listar-scratch"};
    Listar listar{platform::printer::systemPrinterService()};
};

TEST_F(RenderTest, HeaderLinesStandAtTheirPitchAndTheNextRowTwoLinesBelowTheLast) {
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PostaviFont(u"Elt");
    listar.PecatiZaglavie(20.0f, 15.0f, 6.0f, u"FIRMA", u"ADRESA", u"MESTO");
    EXPECT_NEAR(listar.yy, 15.0 + 12.0 + 2 * kLineMm, 1e-4);
    EXPECT_EQ(listar.xx, 0.0f);
    listar.PecatiRed(30.0f, u"RED");
    const TextLayout text = readText(finish());
    const std::pair<const char *, double> lines[] = {
        {"FIRMA", 15.0}, {"ADRESA", 21.0}, {"MESTO", 27.0}};
    for (const auto &[word, y] : lines) {
        EXPECT_NEAR(text.find(word).x, 20.0, kTolMm) << word;
        EXPECT_NEAR(text.find(word).y, y, kTolMm) << word;
    }
    EXPECT_NEAR(text.find("RED").x, 30.0, kTolMm);
    EXPECT_NEAR(text.find("RED").y, 27.0 + 2 * kLineMm, kTolMm);
}

TEST_F(RenderTest, DraftFontsFillAnInchWithTheirPitchAtTheSameHeight) {
    struct Case {
        std::u16string keyword;
        double cpi;
        char letter;
    };
    // Each row has its own letter so that it can be found again in the PDF. The "unknown" row
    // follows a 20 cpi row and still expects 10, so an unrecognised keyword must select 10 cpi and
    // not keep the previous pitch.
    const Case cases[] = {{u"Ogromni", 8, 'A'},  {u"Zdebeleni", 10, 'B'}, {u"Elt", 12, 'C'},
                          {u"Cond15", 15, 'D'},  {u"Condensed", 17, 'E'}, {u"Cond20", 20, 'F'},
                          {u"unknown", 10, 'G'}, {u"OgrBold", 8, 'H'}};
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PostaviY(10.0f);
    for (const Case &c : cases) {
        listar.PostaviFont(c.keyword);
        listar.PecatiRed(5.0f, std::u16string(20, static_cast<char16_t>(c.letter)));
    }
    const std::string pdf = finish();
    const TextLayout text = readText(pdf);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Word &w = text.find(std::string(20, cases[i].letter));
        // Twenty equal letters make one word whose width is twenty character cells. At 17 cpi that
        // is 20 / 17 inch, or 29.88 mm, and 20 / (29.88 / 25.4) gives 17 again.
        EXPECT_NEAR(20.0 / (w.width() / 25.4), cases[i].cpi, 0.005) << cases[i].cpi;
        EXPECT_NEAR(w.height(), kLineMm, 0.01) << "condensed is narrower, not shorter";
        EXPECT_NEAR(w.x, 5.0, kTolMm);
        EXPECT_NEAR(w.y, 10.0 + i * kLineMm, kTolMm);
    }
    const std::string fonts = run("pdffonts " + quoted(pdf));
    EXPECT_NE(fonts.find("FreeMonoBold"), std::string::npos) << fonts;
    // The trailing space matters: without it the search would also be satisfied by "FreeMonoBold",
    // and a missing regular face would go unnoticed.
    EXPECT_NE(fonts.find("FreeMono "), std::string::npos) << fonts;
}

TEST_F(RenderTest, TableTitleStandsAtXAndItsUnderlineFromTheLeftEdgeOneLineBelow) {
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PostaviY(50.0f);
    listar.PecatiNaslTablica(40.0f, u"NASLOV");
    // The title takes one line and its underline another, so the cursor moves from 50 to 50 + 2 *
    // 4.233 = 58.467 mm. The second title below starts there without a new PostaviY.
    EXPECT_NEAR(listar.yy, 50.0 + 2 * kLineMm, 1e-4);
    listar.PostaviFont(u"Condensed");
    listar.PecatiNaslTablica(25.0f, u"KOLICINA");
    const TextLayout text = readText(finish());
    EXPECT_NEAR(text.find("NASLOV").x, 40.0, kTolMm);
    EXPECT_NEAR(text.find("NASLOV").y, 50.0, kTolMm);
    ASSERT_EQ(text.count(std::string(60, '_')), 2);
    // The array has room for exactly two underlines. The assertion on the count just above ends
    // the test before this loop could overrun it or leave a null pointer to be read.
    const Word *underlines[2] = {nullptr, nullptr};
    int n = 0;
    for (const Word &w : text.words) {
        if (w.text == std::string(60, '_')) {
            underlines[n++] = &w;
        }
    }
    EXPECT_NEAR(underlines[0]->x, 0.0, kTolMm);
    EXPECT_NEAR(underlines[0]->y, 50.0 + kLineMm, kTolMm);
    // The underline keeps its 60 characters and so changes length with the pitch: 152.4 mm at 10
    // cpi here, about 89.6 mm at 17 cpi for the second title.
    EXPECT_NEAR(underlines[0]->width(), 60 * 25.4 / 10, 0.05); // 60 characters at 10 cpi
    EXPECT_NEAR(text.find("KOLICINA").y, 50.0 + 2 * kLineMm, kTolMm);
    EXPECT_NEAR(underlines[1]->x, 0.0, kTolMm);
    EXPECT_NEAR(underlines[1]->y, 50.0 + 3 * kLineMm, kTolMm);
    EXPECT_NEAR(underlines[1]->width(), 60 * 25.4 / 17, 0.05);
}

TEST_F(RenderTest, RowsAdvanceByOneLineOfTheCurrentSize) {
    listar.PostaviPrinter(u"PDF", -1, -1);
    // A size for a draft font sets its height; the pitch stays.
    listar.PostaviNeDraftFont(u"Draft 10cpi", 18);
    listar.PostaviY(30.0f);
    // The rows are padded to ten characters so that the width of each word gives the pitch: at 10
    // cpi it is exactly one inch.
    for (const char16_t *row : {u"R1MMMMMMMM", u"R2MMMMMMMM", u"R3MMMMMMMM"}) {
        listar.PecatiRed(12.0f, row);
    }
    const double line18 = 18.0 * kMmPerPt;
    // Eighteen points are 6.35 mm, so three rows take the cursor from 30 to 49.05 mm.
    EXPECT_NEAR(listar.yy, 30.0 + 3 * line18, 1e-4);
    listar.PostaviFont(u"Condensed"); // keeps the 18 points
    listar.PecatiRed(12.0f, u"R4MMMMMMMM");
    listar.PostaviNeDraftFont(u"FreeSans", 14);
    listar.PecatiRed(12.0f, u"Sans1");
    listar.PecatiRed(12.0f, u"Sans2");
    const std::string pdf = finish();
    const TextLayout text = readText(pdf);
    // The line height of FreeSans is not known exactly here, so the distance between two rows is
    // only held between 14 points, about 4.94 mm, and 1.3 times that, about 6.42 mm.
    for (int i = 0; i < 3; ++i) {
        const Word &w = text.find("R" + std::to_string(i + 1) + "MMMMMMMM");
        EXPECT_NEAR(w.y, 30.0 + i * line18, kTolMm);
        EXPECT_NEAR(w.x, 12.0, kTolMm);
        EXPECT_NEAR(10.0 / (w.width() / 25.4), 10.0, 0.005);
        EXPECT_NEAR(w.height(), line18, 0.01);
    }
    const Word &condensed = text.find("R4MMMMMMMM");
    EXPECT_NEAR(condensed.y, 30.0 + 3 * line18, kTolMm);
    EXPECT_NEAR(10.0 / (condensed.width() / 25.4), 17.0, 0.005);
    EXPECT_NEAR(condensed.height(), line18, 0.01);
    // An ordinary font advances by its own line height, a little over its size.
    const double sansLine = text.find("Sans2").y - text.find("Sans1").y;
    EXPECT_NEAR(text.find("Sans1").x, 12.0, kTolMm);
    EXPECT_GT(sansLine, 14.0 * kMmPerPt);
    EXPECT_LT(sansLine, 14.0 * kMmPerPt * 1.3);
    EXPECT_NE(run("pdffonts " + quoted(pdf)).find("FreeSans"), std::string::npos);
}

// A character the drawing library refuses (the noncharacters) costs that
// character, never the rest of the document: it prints as U+FFFD and every
// later line, page and the end of the document work.
TEST_F(RenderTest, ANoncharacterCostsOneCharacterNotTheDocument) {
    const char32_t noncharacters[] = {0xFFFE, 0xFFFF, 0xFDD0, 0xFDEF, 0x1FFFE, 0x10FFFF};
    for (const char32_t c : noncharacters) {
        SCOPED_TRACE(static_cast<uint32_t>(c));
        std::u16string row = u"ROW<";
        platform::utf::appendUtf16(row, c);
        row += u">END";
        listar.PostaviPrinter(u"PDF", -1, -1);
        listar.PecatiRed(10.0f, u"BEFORE");
        listar.PecatiRed(10.0f, row);
        listar.PecatiRed(10.0f, u"NEXT");
        listar.NovaStrana();
        listar.PecatiRed(10.0f, u"AFTER");
        const std::string pdf = finish(); // the end of the document succeeds
        const TextLayout text = readText(pdf);
        ASSERT_EQ(text.pages.size(), 2u);
        EXPECT_EQ(text.count("ROW<\xEF\xBF\xBD>END"), 1); // U+FFFD in its place
        for (const char *word : {"BEFORE", "NEXT", "AFTER"}) {
            EXPECT_EQ(text.count(word), 1) << word;
        }
        EXPECT_EQ(text.find("AFTER").page, 2);
        ::unlink(pdf.c_str());
    }
}

// A document whose drawing failed on the way (the drawing library refused a
// text: injected) lost what came after it: its end says so instead of handing
// over what came before as if it were whole, and the next document starts
// afresh.
TEST_F(RenderTest, ADocumentThatLostOutputDoesNotEndAsASuccess) {
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PecatiRed(10.0f, u"BEFORE");
    breakNextText = true;
    EXPECT_EQ(failureOf([&] { listar.PecatiRed(10.0f, u"BROKEN"); }).code(), kDrawingFailed);
    EXPECT_EQ(failureOf([&] { listar.PecatiRed(10.0f, u"LOST"); }).code(), kDrawingFailed);
    std::u16string none;
    const platform::Failure end = failureOf([&] { listar.ZavrsiPrinter(0.0f, none); });
    EXPECT_EQ(end.code(), kDrawingFailed) << end.description();
    EXPECT_NE(end.description().find("lost"), std::string::npos) << end.description();
    EXPECT_TRUE(filesIn(out.path()).empty()); // nothing half-done is handed over
    listar.PecatiRed(10.0f, u"FRESH");
    EXPECT_EQ(readText(finish()).count("FRESH"), 1);
}

// The thread keeps the faces of its last few fonts only: a font the cache has
// let go still prints where it is in use, and is found again when chosen anew.
TEST_F(RenderTest, AFontTheCacheLetGoStillPrintsAndComesBack) {
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PostaviNeDraftFont(u"FreeSerif", 12);
    listar.PostaviY(20.0f);
    listar.PecatiRed(10.0f, u"SerifFirst");
    // Another printer of the thread goes through many fonts meanwhile.
    ::setenv("LISTAR_ESCP_DIR", scratch.path().c_str(), 1);
    Listar other{platform::printer::systemPrinterService()};
    other.PostaviPrinter(u"ESC/P2", -1, -1);
    for (int i = 0; i < 100; ++i) {
        other.PostaviNeDraftFont(u"Cache Filler " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                     std::u16string(1, char16_t(u'a' + i / 26)),
                                 10);
    }
    std::u16string done;
    other.ZavrsiPrinter(0.0f, done);
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PecatiRed(10.0f, u"SerifStill");
    listar.PostaviNeDraftFont(u"FreeSans", 12);
    listar.PostaviNeDraftFont(u"FreeSerif", 12);
    listar.PecatiRed(10.0f, u"SerifAgain");
    const std::string pdf = finish();
    const TextLayout text = readText(pdf);
    for (const char *word : {"SerifFirst", "SerifStill", "SerifAgain"}) {
        EXPECT_EQ(text.count(word), 1) << word;
    }
    EXPECT_NE(run("pdffonts " + quoted(pdf)).find("FreeSerif"), std::string::npos);
}

TEST_F(RenderTest, NewPageResetsTheCursorAndThePrinterPosition) {
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PostaviY(100.0f);
    listar.PecatiRed(10.0f, u"PAGE1");
    // A nonzero value is put in by hand so that the zero expected after NovaStrana proves a reset.
    listar.xx = 7.0f;
    listar.NovaStrana();
    EXPECT_EQ(listar.xx, 0.0f);
    EXPECT_EQ(listar.yy, 0.0f);
    // Starting at -1 shows that PozicijaPoY really wrote the 0 checked below.
    float y = -1.0f;
    listar.PozicijaPoY(y);
    EXPECT_EQ(y, 0.0f);
    listar.PecatiRed(15.0f, u"PAGE2");
    listar.PecatiRed(15.0f, u"NEXT");
    const TextLayout text = readText(finish());
    ASSERT_EQ(text.pages.size(), 2u);
    EXPECT_EQ(text.find("PAGE1").page, 1);
    EXPECT_NEAR(text.find("PAGE1").y, 100.0, kTolMm);
    EXPECT_EQ(text.find("PAGE2").page, 2);
    EXPECT_NEAR(text.find("PAGE2").x, 15.0, kTolMm);
    EXPECT_NEAR(text.find("PAGE2").y, 0.0, kTolMm);
    EXPECT_NEAR(text.find("NEXT").y, kLineMm, kTolMm);
}

// The two objects share the thread's printer and its document, but each keeps its own yy. FIRST
// and THIRD therefore follow one cursor from 20 mm, while SECOND follows the other from 60 mm.
TEST_F(RenderTest, TwoObjectsOnOneThreadPrintIntoOneDocumentWithTheirOwnCursors) {
    Listar second{platform::printer::systemPrinterService()};
    listar.PostaviPrinter(u"PDF", -1, -1);
    listar.PostaviY(20.0f);
    second.PostaviY(60.0f);
    listar.PecatiRed(10.0f, u"FIRST");
    second.PecatiRed(10.0f, u"SECOND");
    // SECOND was the last row printed, so the printer stands one line under it, at 64.233 mm and x
    // 0. The text that this call prints lands there and moves neither object's cursor, as the yy
    // checks below show.
    second.PostaviFont(u"CondProba"); // its line lands where the printer stands
    listar.PecatiRed(10.0f, u"THIRD");
    std::u16string none;
    second.ZavrsiPrinter(0.0f, none); // either object ends the shared document
    EXPECT_NEAR(listar.yy, 20.0 + 2 * kLineMm, 1e-4);
    EXPECT_NEAR(second.yy, 60.0 + kLineMm, 1e-4);
    const auto files = filesIn(out.path());
    ASSERT_EQ(files.size(), 1u);
    const TextLayout text = readText(out / files[0]);
    EXPECT_NEAR(text.find("FIRST").y, 20.0, kTolMm);
    EXPECT_NEAR(text.find("SECOND").y, 60.0, kTolMm);
    EXPECT_NEAR(text.find("/(s17.00H").y, 60.0 + kLineMm, kTolMm);
    EXPECT_NEAR(text.find("/(s17.00H").x, 0.0, kTolMm);
    EXPECT_NEAR(text.find("THIRD").y, 20.0 + kLineMm, kTolMm);
}

TEST_F(RenderTest, PaperSizeInTwipsAppliesToThePagesThatFollow) {
    // The height comes before the width. A twip is 1/20 point, so 8640 high and 11520 wide must
    // give a page 576 points wide and 432 high.
    listar.PostaviPrinter(u"PDF", 8640, 11520); // 6 x 8 inches
    listar.PecatiRed(0.0f, u"SMALL");
    // Selecting the printer again while a page is open must leave that page alone. The first page
    // is still expected at 576 by 432 points, and only the page begun by NovaStrana has the new
    // size.
    listar.PostaviPrinter(u"PDF", 16838, 11906); // A4, from the next page on
    listar.NovaStrana();
    listar.PecatiRed(0.0f, u"A4");
    const TextLayout text = readText(finish());
    ASSERT_EQ(text.pages.size(), 2u);
    EXPECT_NEAR(text.pages[0].width, 576.0, 0.01);
    EXPECT_NEAR(text.pages[0].height, 432.0, 0.01);
    EXPECT_NEAR(text.pages[1].width, 11906 / 20.0, 0.01);
    EXPECT_NEAR(text.pages[1].height, 16838 / 20.0, 0.01);
}

TEST_F(RenderTest, PaperSizesThePrinterCannotTakeAreRefused) {
    // The pair -1, -1 is accepted throughout these tests. Here -1 is paired with 0 or with -2, and
    // 0 with 0, so one bad dimension is enough for a refusal.
    for (const auto &[height, width] : {std::pair<int16_t, int16_t>{-1, 0}, {-2, -1}, {0, 0}}) {
        const platform::Failure f =
            failureOf([&, h = height, w = width] { listar.PostaviPrinter(u"PDF", h, w); });
        EXPECT_EQ(f.code(), kRefusedValue) << height << " " << width;
        EXPECT_NE(f.description().find("paper"), std::string::npos) << f.description();
    }
    EXPECT_TRUE(filesIn(out.path()).empty()); // nothing was printed
}

// One picture file to write, with the resolution at which it must appear in the PDF.
struct LogoCase {
    const char *name;
    const char *kind; // "bmp", "png", "jpeg"
    int declared;     // dpi written into the file; for BMP in pixels per metre; 0 none
    int expectedPpi;
};

TEST_F(RenderTest, LogoIsDrawnAtItsOwnSizeFromTheFilesResolution) {
    // BMP stores pixels per metre: 11811 * 0.0254 is 300 dpi after rounding. The two files that
    // declare no resolution are expected at 96.
    const LogoCase cases[] = {{"logo300.bmp", "bmp", 11811, 300},
                              {"logo96.bmp", "bmp", 0, 96},
                              {"logo150.png", "png", 150, 150},
                              {"logo96.png", "png", 0, 96},
                              {"logo200.jpg", "jpeg", 200, 200}};
    for (const LogoCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch / c.name;
        if (std::string(c.kind) == "bmp") {
            writeBmp(file, 120, 60, c.declared);
        } else {
            ASSERT_TRUE(writePixbuf(file, c.kind, 120, 60, c.declared));
        }
        listar.PostaviPrinter(u"PDF", -1, -1);
        listar.PostaviY(33.0f);
        listar.PecatiLogo(std::u16string(file.begin(), file.end()), 50.0f, 20.0f);
        EXPECT_EQ(listar.yy, 33.0f);
        float y = 0.0f;
        listar.PozicijaPoY(y);
        // The printer position is separate from the cursor. It is expected at 4.233 mm, neither at
        // the 33 set through PostaviY nor at the 20 where the logo was drawn.
        EXPECT_NEAR(y, kLineMm, 1e-4); // the logo does not move the printer
        const std::string pdf = finish();
        const auto images = readImages(pdf);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].width, 120);
        EXPECT_EQ(images[0].height, 60);
        EXPECT_EQ(images[0].xPpi, c.expectedPpi);
        EXPECT_EQ(images[0].yPpi, c.expectedPpi);
        const Box box = darkBox(pdf, 1, scratch.path());
        EXPECT_NEAR(box.left, 50.0, 0.15);
        EXPECT_NEAR(box.top, 20.0, 0.15);
        // The size follows from pixels and resolution: 120 by 60 pixels at 300 ppi are 10.16 by
        // 5.08 mm, so the right edge is at 60.16 and the bottom at 25.08. At 96 ppi the same
        // picture is 31.75 mm wide.
        EXPECT_NEAR(box.right, 50.0 + 120 * 25.4 / c.expectedPpi, 0.15);
        EXPECT_NEAR(box.bottom, 20.0 + 60 * 25.4 / c.expectedPpi, 0.15);
        ::unlink(pdf.c_str());
    }
}

TEST_F(RenderTest, MissingOrUnreadableLogoFailsClearlyAndDrawsNothing) {
    const std::string notPicture = scratch / "notes.png";
    writeFile(notPicture, "this is not a picture\n");
    const std::string good = scratch / "good.png";
    ASSERT_TRUE(writePixbuf(good, "png", 40, 40, 0));
    const std::string truncated = scratch / "cut.png";
    writeFile(truncated, readFile(good).substr(0, 60));
    const std::string missing = scratch / "missing.bmp";
    for (const std::string &file : {missing, notPicture, truncated}) {
        SCOPED_TRACE(file);
        listar.PostaviPrinter(u"PDF", -1, -1);
        listar.PecatiRed(10.0f, u"BEFORE");
        const platform::Failure f = failureOf(
            [&] { listar.PecatiLogo(std::u16string(file.begin(), file.end()), 10.0f, 10.0f); });
        EXPECT_EQ(f.code(), kPictureUnreadable);
        EXPECT_NE(f.description().find(file), std::string::npos) << f.description();
        const std::string pdf = finish();
        EXPECT_TRUE(readImages(pdf).empty());
        EXPECT_EQ(readText(pdf).count("BEFORE"), 1); // what was printed stays
        ::unlink(pdf.c_str());
    }
}

// The picture's size is read before it is decoded: a small file that claims
// more pixels than any printed logo needs is refused at once, as a picture
// that cannot be read, and the document goes on.
TEST_F(RenderTest, APictureThatClaimsTooManyPixelsIsRefusedBeforeItIsDecoded) {
    const std::string small = scratch / "small.jpg";
    ASSERT_TRUE(writePixbuf(small, "jpeg", 16, 16, 0));
    const std::string jpeg = readFile(small);
    const struct {
        const char *name;
        std::string bytes;
        const char *size;
    } cases[] = {
        {"claims-16000.jpg", claimJpegSize(jpeg, 16000, 16000), "16000 x 16000"},
        {"claims-65500.jpg", claimJpegSize(jpeg, 65500, 65500), "65500 x 65500"},
        {"claims-4097.jpg", claimJpegSize(jpeg, 4097, 4096), "4097 x 4096"},
        {"too-wide.jpg", claimJpegSize(jpeg, 10001, 16), "10001 x 16"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch / c.name;
        writeFile(file, c.bytes);
        listar.PostaviPrinter(u"PDF", -1, -1);
        listar.PecatiRed(10.0f, u"BEFORE");
        const platform::Failure f = failureOf(
            [&] { listar.PecatiLogo(std::u16string(file.begin(), file.end()), 10.0f, 10.0f); });
        EXPECT_EQ(f.code(), kPictureUnreadable);
        EXPECT_NE(f.description().find(c.size), std::string::npos) << f.description();
        EXPECT_NE(f.description().find(file), std::string::npos) << f.description();
        listar.PecatiRed(10.0f, u"AFTER");
        const std::string pdf = finish();
        EXPECT_TRUE(readImages(pdf).empty());
        EXPECT_EQ(readText(pdf).count("AFTER"), 1);
        ::unlink(pdf.c_str());
    }
}

// What follows the picture in its file is neither read nor printed: a JPEG
// followed by megabytes of zeros prints as the small JPEG it is, and a PNG
// with a trailer prints as before.
TEST_F(RenderTest, WhatFollowsThePictureInItsFileIsNotPrinted) {
    const std::string small = scratch / "small.jpg";
    ASSERT_TRUE(writePixbuf(small, "jpeg", 16, 16, 0, 0x204080FF));
    const std::string smallPng = scratch / "small.png";
    ASSERT_TRUE(writePixbuf(smallPng, "png", 16, 16, 0, 0x204080FF));
    const struct {
        const char *name;
        std::string bytes;
        const char *encoding;
    } cases[] = {
        {"padded.jpg", readFile(small) + std::string(8 << 20, '\0'), "jpeg"},
        {"padded.png", readFile(smallPng) + std::string(1 << 20, 'x'), "image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch / c.name;
        writeFile(file, c.bytes);
        listar.PostaviPrinter(u"PDF", -1, -1);
        listar.PecatiLogo(std::u16string(file.begin(), file.end()), 10.0f, 10.0f);
        const std::string pdf = finish();
        const auto images = readImages(pdf);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].width, 16);
        EXPECT_EQ(images[0].encoding, c.encoding);
        EXPECT_LT(readFile(pdf).size(), 64u << 10) << "the PDF carries what followed the picture";
        ::unlink(pdf.c_str());
    }
}

// A picture is read from a regular file only: a FIFO without a writer, a
// folder or a device is refused at once, and the failure says why.
TEST_F(RenderTest, APictureIsReadFromARegularFileOnly) {
    const std::string fifo = scratch / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = scratch / "link.png";
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    const struct {
        std::string file;
        const char *kind;
    } cases[] = {
        {fifo, "a FIFO"},
        {scratch.path().string(), "a folder"},
        {"/dev/zero", "a device"},
        {link, "a device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        listar.PostaviPrinter(u"PDF", -1, -1);
        const platform::Failure f = failureOf(
            [&] { listar.PecatiLogo(std::u16string(c.file.begin(), c.file.end()), 1.0f, 1.0f); });
        EXPECT_EQ(f.code(), kPictureUnreadable);
        EXPECT_NE(f.description().find(std::string("is ") + c.kind + ", not a regular file"),
                  std::string::npos)
            << f.description();
        ::unlink(finish().c_str());
    }
}

// Gives the local time the given number of seconds from now in the form used in the PDF file
// names, for example 20300115-093000. That is 15 characters and the terminator, well within the
// buffer.
std::string stampIn(int seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

TEST_F(RenderTest, EveryDocumentGetsANewFileAndNoEarlierFileIsReplaced) {
    std::vector<std::string> earlier;
    for (int s = 0; s <= 3; ++s) {
        for (const std::string suffix : {"", "-2"}) {
            earlier.push_back(out / ("listar-" + stampIn(s) + suffix + ".pdf"));
            writeFile(earlier.back(), "earlier document");
        }
    }
    std::u16string none;
    for (const char16_t *word : {u"FIRST", u"SECOND", u"THIRD"}) {
        listar.PostaviPrinter(u"PDF", -1, -1);
        listar.PecatiRed(0.0f, word);
        listar.ZavrsiPrinter(0.0f, none);
    }
    for (const std::string &file : earlier) {
        EXPECT_EQ(readFile(file), "earlier document") << file;
    }
    const auto files = filesIn(out.path());
    EXPECT_EQ(files.size(), earlier.size() + 3);
    int found = 0;
    for (const std::string &name : files) {
        const std::string path = out / name;
        if (readFile(path) != "earlier document") {
            const TextLayout t = readText(path);
            found += t.count("FIRST") + t.count("SECOND") + t.count("THIRD");
        }
    }
    EXPECT_EQ(found, 3);
}

TEST_F(RenderTest, AnUnwritablePdfFolderFailsWithoutNamingItAndTheObjectStaysUsable) {
    const std::string missing = out / "no-such-folder";
    ::setenv("LISTAR_PDF_DIR", missing.c_str(), 1);
    // The failure is expected from selecting the printer, before anything is printed. Its text
    // must carry the system's reason but not the folder.
    const platform::Failure f = failureOf([&] { listar.PostaviPrinter(u"PDF", -1, -1); });
    EXPECT_EQ(f.code(), kOutputFailed);
    EXPECT_EQ(f.description().find("no-such-folder"), std::string::npos) << f.description();
    EXPECT_NE(f.description().find("No such file"), std::string::npos) << f.description();
    ::setenv("LISTAR_PDF_DIR", out.path().c_str(), 1);
    // The printer is not selected again after the folder is restored, so this also shows that the
    // failed call left the object able to print.
    listar.PecatiRed(0.0f, u"AFTER");
    EXPECT_EQ(readText(finish()).count("AFTER"), 1);
}

TEST_F(RenderTest, WithoutAPrintServerThePdfPrinterIsTheOnlyAndTheDefaultPrinter) {
    const auto list = platform::printer::systemPrinterService().printers();
    expectBuiltInPrintersOnly(list);
    // A thread that never selects a printer prints on the default one.
    std::thread([] {
        Listar fresh{platform::printer::systemPrinterService()};
        fresh.PecatiRed(0.0f, u"DEFAULT");
        std::u16string none;
        fresh.ZavrsiPrinter(0.0f, none);
    }).join();
    EXPECT_EQ(readText(out / filesIn(out.path()).at(0)).count("DEFAULT"), 1);
}

TEST_F(RenderTest, APrintServerThatTakesTheConnectionButNeverAnswersCountsAsNone) {
    // Listening, never accepting: the connection is made, no answer comes.
    test_support::SilentPrintServer silent;
    const std::string previous = std::getenv("CUPS_SERVER");
    ::setenv("CUPS_SERVER", silent.server().c_str(), 1);
    std::vector<platform::printer::PrinterInfo> list;
    // A thread of its own: libcups reads the server setting once per thread.
    std::thread([&] { list = platform::printer::systemPrinterService().printers(); }).join();
    ::setenv("CUPS_SERVER", previous.c_str(), 1);
    expectBuiltInPrintersOnly(list);
}

TEST_F(RenderTest, EachThreadHasItsOwnDocumentFinishedWhenTheThreadEnds) {
    auto print = [](const char16_t *word) {
        Listar l{platform::printer::systemPrinterService()};
        l.PostaviPrinter(u"PDF", -1, -1);
        for (int i = 0; i < 50; ++i) {
            l.PecatiRed(10.0f, word);
        }
        // no ZavrsiPrinter: the thread's end finishes the document
    };
    std::thread a(print, u"ALPHA");
    std::thread b(print, u"BETA");
    a.join();
    b.join();
    // Either thread may have created the first file, so the counts are added over both files. The
    // last check then requires that the first file lacks at least one of the two words, so the
    // documents were not mixed there.
    const auto files = filesIn(out.path());
    ASSERT_EQ(files.size(), 2u);
    const TextLayout first = readText(out / files[0]);
    const TextLayout second = readText(out / files[1]);
    EXPECT_EQ(first.count("ALPHA") + second.count("ALPHA"), 50);
    EXPECT_EQ(first.count("BETA") + second.count("BETA"), 50);
    EXPECT_TRUE(first.count("ALPHA") == 0 || first.count("BETA") == 0);
}

} // namespace

// No print server for these tests: CUPS_SERVER names a loopback port that
// refuses connections (bound, never listening), HOME a folder of their own.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const test_support::RefusingPrintServer refusing;
    ::setenv("CUPS_SERVER", refusing.server().c_str(), 1);
    listar_test::TempDir home{"listar-home"};
    ::setenv("HOME", home.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
