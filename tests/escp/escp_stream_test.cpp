// The ESC/P stream builder, read back with the tests' own interpreter
// (escp_reader.h): fonts and pitches, bold, every kind of vertical move,
// pages and forms, character tables, control characters, bit images, the
// edges of the form; both dialects.
#include "escp_reader.h"
#include "platform/escp.h"
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace platform::printer::escp;
using escp_test::Job;
using escp_test::Pins;
using escp_test::Reader;

constexpr double kA4WidthIn = 210.0 / 25.4;
constexpr double kA4HeightIn = 297.0 / 25.4;

Pins pinsOf(Dialect d) {
    return d == Dialect::Pin9 ? Pins::Nine : Pins::TwentyFour;
}

struct Built {
    std::string bytes;
    std::vector<std::string> notes;
    Job job;
};

// One page built with `options` and read back on a printer with the same
// carriage.
Built build(StreamOptions options, const std::function<void(StreamBuilder &)> &body,
            double pageHeightIn = kA4HeightIn, double pageWidthIn = kA4WidthIn) {
    StreamBuilder b(options);
    b.beginDocument(pageWidthIn, pageHeightIn);
    body(b);
    b.endPage();
    Built out;
    out.notes = b.takeNotes();
    out.bytes = b.takeBytes();
    out.job = Reader(pinsOf(options.dialect), options.carriageColumns).read(out.bytes);
    return out;
}

std::string notesOf(const Built &b) {
    return escp_test::joined(b.notes);
}

size_t occurrences(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string errorsOf(const Job &job) {
    return escp_test::joined(job.errors);
}

// A bitmap of width x height dots, every one `dot`.
MonoBitmap filled(int width, int height, uint8_t dot) {
    MonoBitmap m;
    m.width = width;
    m.height = height;
    m.dots.assign(static_cast<size_t>(width) * height, dot);
    return m;
}

class BothDialects : public ::testing::TestWithParam<Dialect> {
protected:
    StreamOptions options() const { return StreamOptions{GetParam(), CharTable::Pc866, false}; }
    double dot() const { return traits(GetParam()).dotInch; }
};

INSTANTIATE_TEST_SUITE_P(Dialects, BothDialects, ::testing::Values(Dialect::Pin9, Dialect::Pin24),
                         [](const auto &info) {
                             return info.param == Dialect::Pin9 ? "Pin9" : "Pin24";
                         });

TEST_P(BothDialects, StartsWithResetSetsTheFormAndEndsWithFormFeed) {
    const Built b = build(options(), [&](StreamBuilder &s) {
        s.text(0.5, 1.0, "A", draftFont(GetParam(), 10), false, 0.1);
    });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    EXPECT_TRUE(b.job.startsWithReset);
    EXPECT_EQ(b.bytes.back(), '\f');
    EXPECT_EQ(b.job.formFeeds, 1);
    EXPECT_NEAR(b.job.formInches, kA4HeightIn, 1.0 / 216);
    EXPECT_NEAR(b.job.rightMarginInches, 8.0, 1e-9); // the 80-column carriage, not A4's 8.2
    EXPECT_EQ(b.job.tableName, "IBM866");
    ASSERT_EQ(b.job.pages.size(), 1u);
}

// Every draft pitch, plain and bold: each character stands where the layout
// puts it (N to the inch from the run's start) within one dot, whatever the
// printer's own pitch, all along a line of 60.
TEST_P(BothDialects, DraftPitchesKeepEveryCharacterInItsColumn) {
    const struct {
        int cpi;
        bool bold;
    } cases[] = {{10, false}, {10, true},  {12, false}, {12, true},  {15, false},
                 {15, true},  {17, false}, {17, true},  {20, false}, {20, true},
                 {8, false},  {8, true},   {5, false},  {13, false}, {6, true}};
    for (const auto &c : cases) {
        const std::string line(60, 'W');
        const double x0 = 0.3;
        const Built b = build(options(), [&](StreamBuilder &s) {
            s.text(x0, 2.0, line, draftFont(GetParam(), c.cpi), c.bold, 1.0 / c.cpi);
        });
        SCOPED_TRACE("cpi " + std::to_string(c.cpi) + (c.bold ? " bold" : ""));
        EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
        ASSERT_EQ(b.job.pages.size(), 1u);
        const auto &glyphs = b.job.pages[0].glyphs;
        const size_t fit = std::min<size_t>(60, static_cast<size_t>((8.0 - x0) * c.cpi + 1e-9));
        ASSERT_EQ(glyphs.size(), fit) << "the line is cut at the right margin, no more";
        double worst = 0;
        for (size_t i = 0; i < glyphs.size(); ++i) {
            worst = std::max(worst, std::fabs(glyphs[i].x - (x0 + i * (1.0 / c.cpi))));
            EXPECT_EQ(glyphs[i].bold, c.bold);
            EXPECT_FALSE(glyphs[i].letterQuality);
            EXPECT_NEAR(glyphs[i].y, 2.0, 1.0 / 432);
        }
        EXPECT_LE(worst, dot()) << "a character drifted from its column";
        if (c.cpi == 10 || c.cpi == 12 || c.cpi == 15 || c.cpi == 20 || c.cpi == 8) {
            // These pitches are exact: one absolute position starts the run.
            EXPECT_NEAR(glyphs[0].cpi, c.cpi, 1e-6);
            EXPECT_EQ(occurrences(b.bytes, "\x1B$"), 1u);
        }
    }
}

TEST_P(BothDialects, BoldSwitchesOnAndOffBetweenRuns) {
    const PrinterFont pica = draftFont(GetParam(), 10);
    const PrinterFont condensed = draftFont(GetParam(), 17);
    const Built b = build(options(), [&](StreamBuilder &s) {
        s.text(0, 1.0, "ab", pica, true, 0.1);
        s.text(0, 1.5, "cd", pica, false, 0.1);
        s.text(0, 2.0, "ef", condensed, true, 1.0 / 17);
        s.text(0, 2.5, "gh", pica, true, 0.1);
        s.text(0, 3.0, "ij", condensed, false, 1.0 / 17);
    });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    const char *words[] = {"ab", "cd", "ef", "gh", "ij"};
    const bool bold[] = {true, false, true, true, false};
    for (int i = 0; i < 5; ++i) {
        const auto w = b.job.find(words[i]);
        ASSERT_TRUE(w) << words[i];
        EXPECT_EQ(w->bold, bold[i]) << words[i];
    }
}

// Every vertical move is an exact feed from the top of the form, small or
// longer than one ESC J can take, down to the last dot of the form.
TEST_P(BothDialects, VerticalPositionsAreExactFeeds) {
    const double ys[] = {0.0, 1.0 / 216, 1.0 / 180, 0.07, 1.18, 1.19, 2.0, 5.55, 10.0, 11.5};
    const Built b = build(options(), [&](StreamBuilder &s) {
        for (double y : ys) {
            s.text(1.0, y, "Y", draftFont(GetParam(), 10), false, 0.1);
        }
    });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    EXPECT_TRUE(b.notes.empty());
    ASSERT_EQ(b.job.pages.size(), 1u);
    const auto &glyphs = b.job.pages[0].glyphs;
    ASSERT_EQ(glyphs.size(), std::size(ys));
    const double half = 0.5 / traits(GetParam()).verticalUnits;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_NEAR(glyphs[i].y, ys[i], half + 1e-9) << ys[i];
    }
}

TEST(StreamBuilder, AboveTheHeadReverseFeedsWhereAllowedElsePrintsAtTheHead) {
    for (const bool reverse : {true, false}) {
        for (const Dialect d : {Dialect::Pin9, Dialect::Pin24}) {
            SCOPED_TRACE(std::string(d == Dialect::Pin9 ? "9-pin" : "24-pin") +
                         (reverse ? " reverse allowed" : ""));
            const Built b = build({d, CharTable::Pc866, reverse}, [&](StreamBuilder &s) {
                s.text(0, 3.0, "LOW", draftFont(d, 10), false, 0.1);
                s.text(2.0, 2.5, "HIGH", draftFont(d, 10), false, 0.1);
            });
            EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
            const auto high = b.job.find("HIGH");
            ASSERT_TRUE(high);
            if (reverse && d == Dialect::Pin9) {
                EXPECT_NEAR(high->y, 2.5, 1.0 / 432);
                EXPECT_TRUE(b.notes.empty());
            } else {
                EXPECT_NEAR(high->y, 3.0, 1.0 / 432);
                ASSERT_EQ(b.notes.size(), 1u);
                EXPECT_NE(b.notes[0].find("above the print head"), std::string::npos);
            }
        }
    }
}

// Pages over a long document of short forms: every text on its own form at
// its own place, one form feed a page, blank pages kept.
TEST_P(BothDialects, LongDocumentAcrossForms) {
    const double formIn = 5.5; // half of a US letter fan-fold
    const int pages = 40;
    const Built b = build(
        options(),
        [&](StreamBuilder &s) {
            for (int p = 0; p < pages; ++p) {
                if (p != 7) { // page 8 stays blank
                    s.text(0.5, 0.25, "P" + std::to_string(p + 1), draftFont(GetParam(), 10), false,
                           0.1);
                    s.text(2.0, 5.2, "E" + std::to_string(p + 1), draftFont(GetParam(), 12), false,
                           1.0 / 12);
                }
                if (p + 1 < pages) {
                    s.endPage();
                }
            }
        },
        formIn);
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    EXPECT_EQ(b.job.formFeeds, pages);
    ASSERT_EQ(b.job.pages.size(), static_cast<size_t>(pages));
    EXPECT_TRUE(b.job.pages[7].glyphs.empty());
    for (int p = 0; p < pages; ++p) {
        if (p == 7) {
            continue;
        }
        const auto top = b.job.find("P" + std::to_string(p + 1), p);
        const auto bottom = b.job.find("E" + std::to_string(p + 1), p);
        ASSERT_TRUE(top) << p;
        ASSERT_TRUE(bottom) << p;
        EXPECT_NEAR(top->y, 0.25, 1.0 / 216) << p;
        EXPECT_NEAR(bottom->y, 5.2, 1.0 / 216) << p;
        EXPECT_NEAR(bottom->x, 2.0, dot()) << p;
    }
}

// Cyrillic and Latin through the tables; what a table lacks becomes '?';
// control characters never reach the printer as such.
TEST_P(BothDialects, TextThroughTheCharacterTable) {
    const struct {
        CharTable table;
        std::u16string text;
        std::string expected; // as the printer prints it (UTF-8)
    } cases[] = {
        {CharTable::Pc866, u"Добар ден ЖЁ", "Добар ден ЖЁ"},
        {CharTable::Pc866, u"Ѓорѓи Ќосе Љубов", "Гьоргьи Кьосе Льубов"},
        {CharTable::Pc855, u"Ѓорѓи Ќосе Љубов Џеко Ѕвезда Јуни Ђурђа",
         "Ѓорѓи Ќосе Љубов Џеко Ѕвезда Јуни Ђурђа"},
        {CharTable::Pc852, u"Čačak Šabac Đakovo Žabljak", "Čačak Šabac Đakovo Žabljak"},
        {CharTable::Pc852, u"Ж€", "??"},
        {CharTable::Pc437, u"Ünïcödé £", "Ünïcödé £"},
        {CharTable::Pc866,
         u"a\tb\nc\rd\x1B"
         u"e\x7F"
         u"f\x85g\fh",
         "a?b?c?d?e?f?g?h"},
        {CharTable::Pc866, u"x\U0001F600y", "x?y"},
    };
    for (const auto &c : cases) {
        const std::string bytes = encodeText(c.text, c.table);
        const Built b = build({GetParam(), c.table, false}, [&](StreamBuilder &s) {
            s.text(0.2, 1.0, bytes, draftFont(GetParam(), 10), false, 0.1);
        });
        SCOPED_TRACE(c.expected);
        EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
        ASSERT_EQ(b.job.pages.size(), 1u);
        std::u16string printed;
        for (const auto &g : b.job.pages[0].glyphs) {
            printed.push_back(g.c);
        }
        EXPECT_TRUE(printed == escp_test::fromUtf8(c.expected));
    }
    // The bytes themselves: the PC866 code of Ж, no control byte at all.
    EXPECT_EQ(encodeText(u"Ж", CharTable::Pc866), "\x86");
    EXPECT_EQ(encodeText(u"Č", CharTable::Pc852), "\xAC");
}

// Every letter of the Macedonian alphabet, capital and small, prints readably
// on the default table (PC866): the letters it has as they are, Ј ј Ѕ ѕ as
// the Latin letters of the same glyph, the five it lacks spelled with two of
// its letters, Ѐ Ѝ without their accent; PC855 prints every one as it is.
TEST_P(BothDialects, EveryMacedonianLetterIsReadable) {
    const struct {
        CharTable table;
        std::u16string text;
        std::string expected;
    } cases[] = {
        {CharTable::Pc866, u"АБВГДЃЕЖЗЅИЈКЛЉМНЊОПРСТЌУФХЦЧЏШ",
         "АБВГДГЬЕЖЗSИJКЛЛЬМННЬОПРСТКЬУФХЦЧДЖШ"},
        {CharTable::Pc866, u"абвгдѓежзѕијклљмнњопрстќуфхцчџш",
         "абвгдгьежзsиjклльмнньопрсткьуфхцчджш"},
        {CharTable::Pc866, u"Ѓорѓи Ќерка Љубов Њива Џамија Јана Ѕвезда Ѐ Ѝ ѐ ѝ",
         "Гьоргьи Кьерка Льубов Ньива Джамиjа Jана Sвезда Е И е и"},
        {CharTable::Pc866, u"ТРГОВИЈА ЛИСТАР: ЌЕ ПЛАЌАЊЕ Ѓ.", "ТРГОВИJА ЛИСТАР: КЬЕ ПЛАКЬАНЬЕ ГЬ."},
        {CharTable::Pc855, u"АБВГДЃЕЖЗЅИЈКЛЉМНЊОПРСТЌУФХЦЧЏШ", "АБВГДЃЕЖЗЅИЈКЛЉМНЊОПРСТЌУФХЦЧЏШ"},
        {CharTable::Pc855, u"абвгдѓежзѕијклљмнњопрстќуфхцчџш", "абвгдѓежзѕијклљмнњопрстќуфхцчџш"},
        // Tables without Cyrillic: the Latin look-alikes, '?' for the rest.
        {CharTable::Pc852, u"ЈЅјѕЉД", "JSjs??"},
        {CharTable::Pc437, u"Ѓ", "?"},
    };
    for (const auto &c : cases) {
        const std::string bytes = encodeText(c.text, c.table);
        const Built b = build({GetParam(), c.table, false}, [&](StreamBuilder &s) {
            s.text(0.2, 1.0, bytes, draftFont(GetParam(), 17), false, 1.0 / 17);
        });
        SCOPED_TRACE(c.expected);
        EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
        ASSERT_EQ(b.job.pages.size(), 1u);
        std::u16string printed;
        double x = 0.2 - 1.0 / 17;
        for (const auto &g : b.job.pages[0].glyphs) {
            // Blanks are jumped over: each glyph stands in its own column.
            const long columns = std::lround((g.x - x) * 17);
            printed.append(static_cast<size_t>(std::max(0L, columns - 1)), u' ');
            printed.push_back(g.c);
            x = g.x;
        }
        EXPECT_EQ(platform::utf::toUtf8(printed), c.expected);
    }
}

// The builder's own tables against the system's (iconv), byte by byte.
TEST(CharTables, AgreeWithTheSystemTables) {
    const std::pair<CharTable, const char *> tables[] = {{CharTable::Pc437, "IBM437"},
                                                         {CharTable::Pc852, "IBM852"},
                                                         {CharTable::Pc855, "IBM855"},
                                                         {CharTable::Pc866, "IBM866"}};
    for (const auto &[table, name] : tables) {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char16_t expected = escp_test::systemDecode(name, static_cast<unsigned char>(b));
            ASSERT_NE(expected, 0xFFFD) << name << " " << b;
            EXPECT_EQ(decodeByte(table, static_cast<uint8_t>(b)), expected) << name << " " << b;
            const std::u16string one(1, expected);
            EXPECT_EQ(static_cast<unsigned char>(encodeText(one, table)[0]), b) << name;
        }
    }
    EXPECT_EQ(charTableByName("PC866"), CharTable::Pc866);
    EXPECT_EQ(charTableByName("cp852"), CharTable::Pc852);
    EXPECT_EQ(charTableByName("koi8"), std::nullopt);
    EXPECT_EQ(dialectByName("ESCP2"), Dialect::Pin24);
    EXPECT_EQ(dialectByName("escp"), Dialect::Pin9);
    EXPECT_EQ(dialectByName("pcl"), std::nullopt);
}

TEST_P(BothDialects, TextIsCutAtTheEdgesOfTheForm) {
    const Built b = build(options(), [&](StreamBuilder &s) {
        s.text(7.7, 1.0, "ABCDEFG", draftFont(GetParam(), 10), false, 0.1);
        s.text(-0.25, 2.0, "abcdef", draftFont(GetParam(), 10), false, 0.1);
    });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    ASSERT_TRUE(b.job.find("ABC"));
    EXPECT_NEAR(b.job.find("ABC")->x, 7.7, dot());
    const auto cut = b.job.find("def");
    ASSERT_TRUE(cut);
    EXPECT_NEAR(cut->x, 0.05, dot());
    ASSERT_EQ(b.notes.size(), 2u);
    EXPECT_NE(b.notes[0].find("4 characters past the right margin (the carriage's 80 columns, "
                              "8.000 inches) were not printed: \"DEFG\""),
              std::string::npos)
        << b.notes[0];
    EXPECT_NE(b.notes[1].find("3 characters left of the form's edge were not printed: \"abc\""),
              std::string::npos)
        << b.notes[1];
}

// The right margin is where the paper or the carriage ends, whichever is
// nearer: a printer ignores a margin past its carriage and would wrap what
// lies beyond it. Text and pictures are cut there, and the notes say at which.
TEST_P(BothDialects, TextAndPicturesStopAtTheNearerOfPaperAndCarriage) {
    // Two inches of black.
    const MonoBitmap bar =
        filled(2 * traits(GetParam()).graphicsDpiX, traits(GetParam()).bandRows, 1);
    const struct {
        double paperIn;
        int carriage;
        double margin;
        const char *edge;
    } cases[] = {
        {kA4WidthIn, kNarrowCarriage, 8.0, "the carriage's 80 columns, 8.000 inches"},
        {kA4WidthIn, kWideCarriage, 8.2, "the paper's width, 8.200 inches"},
        {15.0, kWideCarriage, 13.6, "the carriage's 136 columns, 13.600 inches"},
        {15.0, kNarrowCarriage, 8.0, "the carriage's 80 columns, 8.000 inches"},
        {4.0, kNarrowCarriage, 4.0, "the paper's width, 4.000 inches"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.paperIn) + " inch paper, " + std::to_string(c.carriage) +
                     " columns");
        StreamOptions o = options();
        o.carriageColumns = c.carriage;
        const Built b = build(
            o,
            [&](StreamBuilder &s) {
                s.text(c.margin - 0.5, 1.0, std::string(12, 'W'), draftFont(GetParam(), 10), false,
                       0.1);
                s.image(c.margin - 1.0, 2.0, bar);
            },
            kA4HeightIn, c.paperIn);
        EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job); // nothing sent past the margin
        EXPECT_NEAR(b.job.rightMarginInches, c.margin, 1e-9);
        ASSERT_EQ(b.job.pages.size(), 1u);
        EXPECT_EQ(b.job.pages[0].glyphs.size(), 5u);
        double right = 0;
        for (const auto &d : b.job.pages[0].dots) {
            right = std::max(right, d.x + 1.0 / traits(GetParam()).graphicsDpiX);
        }
        EXPECT_NEAR(right, c.margin, 1.0 / traits(GetParam()).graphicsDpiX + 1e-9);
        ASSERT_EQ(b.notes.size(), 2u) << notesOf(b);
        EXPECT_NE(b.notes[0].find(std::string("7 characters past the right margin (") + c.edge),
                  std::string::npos)
            << b.notes[0];
        EXPECT_NE(b.notes[1].find(std::string("of a picture past the right margin (") + c.edge),
                  std::string::npos)
            << b.notes[1];
    }
}

// Nothing is sent at or below the end of the form actually set, which on A4
// ends a fraction short of the paper (9-pin: lines of n/216 inch; 24-pin:
// 1/360 inch): a line there would print at the top of the next form and feed
// out a blank one. On 9-pin that is where A4's last line (296.95 mm) falls.
TEST_P(BothDialects, NothingIsSentPastTheFormSet) {
    const auto &t = traits(GetParam());
    const MonoBitmap block = filled(20, 3 * t.bandRows, 1);
    double form = 0;
    const Built b = build(options(), [&](StreamBuilder &s) {
        form = s.formInches();
        const double lastLine = (std::ceil(form * t.verticalUnits) - 1) / t.verticalUnits;
        s.text(1.0, 5.0, "TOP", draftFont(GetParam(), 10), false, 0.1);
        s.image(3.0, form - 1.5 * t.bandRows / t.graphicsDpiY, block);
        s.text(1.0, lastLine, "LAST", draftFont(GetParam(), 10), false, 0.1);
        s.text(1.0, GetParam() == Dialect::Pin9 ? 296.95 / 25.4 : form, "BOTTOM",
               draftFont(GetParam(), 10), false, 0.1);
    });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    EXPECT_LT(form, kA4HeightIn); // the form set is shorter than the paper
    EXPECT_NEAR(b.job.formInches, form, 1e-9);
    EXPECT_EQ(b.job.formFeeds, 1);
    ASSERT_EQ(b.job.pages.size(), 1u) << "output past the form spilled onto another";
    EXPECT_TRUE(b.job.find("TOP"));
    EXPECT_TRUE(b.job.find("LAST"));
    EXPECT_FALSE(b.job.find("BOTTOM"));
    ASSERT_FALSE(b.job.pages[0].dots.empty());
    for (const auto &d : b.job.pages[0].dots) {
        EXPECT_LT(d.y, form);
    }
    ASSERT_EQ(b.notes.size(), 2u) << notesOf(b);
    EXPECT_NE(notesOf(b).find("rows of a picture outside the form"), std::string::npos);
    EXPECT_NE(notesOf(b).find("text \"BOTTOM\" outside the form"), std::string::npos);
}

// A slanted edge over many bands stays straight: every band of a picture
// starts on one grid of columns, so each dot stands a whole number of columns
// from the picture's left edge, whatever the band's first dark column and
// however the position unit (1/60 inch on 9-pin) falls on the columns.
TEST_P(BothDialects, PictureBandsShareOneGridOfColumns) {
    const auto &t = traits(GetParam());
    MonoBitmap slant = filled(120, 10 * t.bandRows, 0);
    for (int y = 0; y < slant.height; ++y) {
        const int x = y * (slant.width - 1) / (slant.height - 1);
        slant.dots[static_cast<size_t>(y) * slant.width + x] = 1;
    }
    for (const double x0 : {1.0, 1.013, 0.5 + 1.0 / 72}) {
        const Built b = build(options(), [&](StreamBuilder &s) { s.image(x0, 2.0, slant); });
        EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
        ASSERT_EQ(b.job.pages.size(), 1u);
        const auto &dots = b.job.pages[0].dots;
        ASSERT_EQ(dots.size(), static_cast<size_t>(slant.height));
        const double left = std::lround(x0 * t.positionUnits) / double(t.positionUnits);
        for (const auto &d : dots) {
            const int row = static_cast<int>(std::lround((d.y - 2.0) * t.graphicsDpiY));
            const int column = row * (slant.width - 1) / (slant.height - 1);
            EXPECT_NEAR(d.x, left + double(column) / t.graphicsDpiX, 1e-9)
                << "x0 " << x0 << ", row " << row;
        }
    }
}

TEST(Dither, KeepsTheGreyLevelAndTheSizeAndMakesOnlyTheWindowAsked) {
    const struct {
        uint8_t grey;
        double low, high; // share of dots
    } cases[] = {{255, 0.0, 0.0}, {0, 1.0, 1.0}, {128, 0.45, 0.55}, {192, 0.2, 0.3}};
    for (const auto &c : cases) {
        std::vector<uint8_t> grey(40 * 30, c.grey);
        const MonoBitmap m = ditherToDots(grey.data(), 40, 30, 40, 100, 60);
        ASSERT_EQ(m.width, 100);
        ASSERT_EQ(m.height, 60);
        const double share =
            static_cast<double>(std::count(m.dots.begin(), m.dots.end(), 1)) / m.dots.size();
        EXPECT_GE(share, c.low) << int(c.grey);
        EXPECT_LE(share, c.high) << int(c.grey);
    }
    // A black left half stays on the left when scaled down.
    std::vector<uint8_t> half(64 * 8, 255);
    for (int y = 0; y < 8; ++y) {
        std::fill_n(half.begin() + y * 64, 32, 0);
    }
    const MonoBitmap m = ditherToDots(half.data(), 64, 8, 64, 16, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(m.at(x, y), x < 8) << x;
        }
    }
    // A window of the scaled picture holds just those dots, clipped to it.
    const MonoBitmap part = ditherToDots(half.data(), 64, 8, 64, 16, 2, DotWindow{4, 1, 8, 5});
    ASSERT_EQ(part.width, 8);
    ASSERT_EQ(part.height, 1);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(part.at(x, 0), x < 4) << x;
    }
    EXPECT_EQ(ditherToDots(half.data(), 64, 8, 64, 16, 2, DotWindow{20, 0, 4, 2}).width, 0);
    // A window of a picture a million dots wide costs only the window.
    const MonoBitmap far =
        ditherToDots(half.data(), 64, 8, 64, 1000000, 1000000, DotWindow{0, 999990, 20, 100});
    EXPECT_EQ(far.width, 20);
    EXPECT_EQ(far.height, 10);
    EXPECT_EQ(std::count(far.dots.begin(), far.dots.end(), 1), 200);
}

} // namespace
