// The printer service's pure helpers: draft font names and the resolution in a
// bitmap file's header.
#include "platform/printer_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace platform::printer;

TEST(PrinterText, DraftPitchReadsOnlyExactDraftNames) {
    struct Case {
        std::u16string name;
        std::optional<int> pitch;
    };
    const Case cases[] = {
        {u"Draft 8cpi", 8},
        {u"Draft 10cpi", 10},
        {u"Draft 17cpi", 17},
        {u"Draft 20cpi", 20},
        {u"Draft 99cpi", 99},
        {u"Draft cpi", std::nullopt},
        {u"Draft 0cpi", {}},
        {u"Draft 010cpi", {}},
        {u"Draft 100cpi", {}},
        {u"draft 10cpi", {}},
        {u"Draft 10 cpi", {}},
        {u"Draft 10CPI", {}},
        {u" Draft 10cpi", {}},
        {u"Draft 10cpi ", {}},
        {u"Draft 1xcpi", {}},
        {u"FreeMono", {}},
        {u"", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(draftPitch(c.name), c.pitch) << std::string(c.name.begin(), c.name.end());
    }
}

std::vector<uint8_t> bitmapHeader(uint32_t infoSize, int32_t xPpm, int32_t yPpm) {
    std::vector<uint8_t> b(14 + 40, 0);
    b[0] = 'B';
    b[1] = 'M';
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put(14, infoSize);
    put(38, static_cast<uint32_t>(xPpm));
    put(42, static_cast<uint32_t>(yPpm));
    return b;
}

TEST(PrinterText, BitmapResolutionComesFromThePixelsPerMetre) {
    auto h = bitmapHeader(40, 11811, 5906); // 300 x 150 dpi
    auto r = bitmapResolution(h.data(), h.size());
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->xDpi, 300.0, 0.01);
    EXPECT_NEAR(r->yDpi, 150.0, 0.02);

    h = bitmapHeader(124, 3780, 3780); // a version 5 header, 96 dpi
    r = bitmapResolution(h.data(), h.size());
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->xDpi, 96.0, 0.02);
}

TEST(PrinterText, BitmapWithoutAResolutionOrNotABitmapGivesNone) {
    const auto whole = bitmapHeader(40, 3780, 3780);
    const std::vector<uint8_t> cases[] = {
        bitmapHeader(40, 0, 0),
        bitmapHeader(40, -100, 3780),
        bitmapHeader(12, 3780, 3780), // the old core header has no resolution
        std::vector<uint8_t>(whole.begin(), whole.begin() + 40), // cut short
        {'P', 'N', 'G'},
        {},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(bitmapResolution(c.data(), c.size()));
    }
    auto notBm = bitmapHeader(40, 3780, 3780);
    notBm[0] = 'X';
    EXPECT_FALSE(bitmapResolution(notBm.data(), notBm.size()));
}

} // namespace
