// The ESC/P stream builder, read back with the tests' own interpreter
// (escp_reader.h): fonts and pitches, bold, every kind of vertical move,
// pages and forms, character tables, control characters, bit images, the
// edges of the form; both dialects.
#include "escp_reader.h"
#include "platform/escp.h"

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

Built build(StreamOptions options, const std::function<void(StreamBuilder &)> &body,
            double pageHeightIn = kA4HeightIn) {
    StreamBuilder b(options);
    b.beginDocument(kA4WidthIn, pageHeightIn);
    body(b);
    b.endPage();
    Built out;
    out.notes = b.takeNotes();
    out.bytes = b.takeBytes();
    out.job = Reader(pinsOf(options.dialect)).read(out.bytes);
    return out;
}

size_t occurrences(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string errorsOf(const Job &job) {
    std::string all;
    for (const auto &e : job.errors) {
        all += e + "; ";
    }
    return all;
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
    EXPECT_NEAR(b.job.rightMarginInches, 8.2, 1e-9); // 82 columns of 10 cpi fit on A4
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
        const size_t fit = std::min<size_t>(60, static_cast<size_t>((8.2 - x0) * c.cpi + 1e-9));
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
        {CharTable::Pc866, u"Ѓорѓи Ќосе Љубов", "?ор?и ?осе ?убов"},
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
        s.text(7.9, 1.0, "ABCDEFG", draftFont(GetParam(), 10), false, 0.1);
        s.text(-0.25, 2.0, "abcdef", draftFont(GetParam(), 10), false, 0.1);
    });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    ASSERT_TRUE(b.job.find("ABC"));
    EXPECT_NEAR(b.job.find("ABC")->x, 7.9, dot());
    const auto cut = b.job.find("def");
    ASSERT_TRUE(cut);
    EXPECT_NEAR(cut->x, 0.05, dot());
    EXPECT_EQ(b.notes.size(), 2u);
}

TEST(StreamBuilder, NamedFontsTakeTheNearestLetterQualityFaceAndPitch) {
    const struct {
        Dialect dialect;
        std::u16string name;
        double size;
        int typeface;
        double cpi;
    } cases[] = {
        {Dialect::Pin24, u"Times New Roman", 12, 0, 10},
        {Dialect::Pin24, u"Arial", 10, 1, 12},
        {Dialect::Pin24, u"DejaVu Sans Mono", 8, 1, 15},
        {Dialect::Pin24, u"Courier New", 7, 2, 120.0 / 7},
        {Dialect::Pin24, u"Script MT", 6, 4, 20},
        {Dialect::Pin24, u"OCR-B", 24, 5, 10},
        {Dialect::Pin9, u"Courier New", 12, 0, 10},
        {Dialect::Pin9, u"Helvetica", 10, 1, 12},
    };
    for (const auto &c : cases) {
        const PrinterFont f = namedFont(c.dialect, c.name, c.size);
        const Built b = build({c.dialect, CharTable::Pc866, false},
                              [&](StreamBuilder &s) { s.text(1.0, 1.0, "Zz", f, false, 0.0); });
        EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
        ASSERT_EQ(b.job.pages.size(), 1u);
        ASSERT_EQ(b.job.pages[0].glyphs.size(), 2u);
        const auto &g = b.job.pages[0].glyphs[0];
        EXPECT_TRUE(g.letterQuality);
        EXPECT_EQ(g.typeface, c.typeface) << c.size;
        EXPECT_NEAR(g.cpi, c.cpi, 1e-6) << c.size;
    }
}

MonoBitmap pattern(int w, int h) {
    MonoBitmap m;
    m.width = w;
    m.height = h;
    m.dots.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A frame, a diagonal and an empty band in the middle.
            const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const bool empty = y >= 30 && y < 60;
            m.dots[static_cast<size_t>(y) * w + x] = (frame || (!empty && x == y)) ? 1 : 0;
        }
    }
    return m;
}

// Every dot of the picture lands where it belongs, in bands of the head's
// height, and nothing else does.
TEST_P(BothDialects, BitImagesInBandsOfTheHead) {
    const MonoBitmap logo = pattern(90, 75);
    const double x0 = 1.0;
    const double y0 = 2.0;
    const Built b = build(options(), [&](StreamBuilder &s) { s.image(x0, y0, logo); });
    EXPECT_TRUE(b.job.errors.empty()) << errorsOf(b.job);
    ASSERT_EQ(b.job.pages.size(), 1u);
    const auto &t = traits(GetParam());
    std::vector<std::pair<long, long>> got;
    for (const auto &d : b.job.pages[0].dots) {
        got.emplace_back(std::lround((d.x - x0) * t.graphicsDpiX),
                         std::lround((d.y - y0) * t.graphicsDpiY));
        EXPECT_NEAR((d.x - x0) * t.graphicsDpiX, static_cast<double>(got.back().first),
                    t.graphicsDpiX * t.dotInch / 2 + 1e-6);
    }
    std::vector<std::pair<long, long>> want;
    for (int y = 0; y < logo.height; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            if (logo.at(x, y)) {
                want.emplace_back(x, y);
            }
        }
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // No band is white in this picture: one ESC * for each.
    EXPECT_EQ(occurrences(b.bytes, "\x1B*"),
              static_cast<size_t>((logo.height + t.bandRows - 1) / t.bandRows));
}

TEST(Dither, KeepsTheGreyLevelAndTheSize) {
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
}

} // namespace
