// The printer service's pure helpers: draft font names, the resolution and the
// size a picture file declares, and where the picture in a file ends.
#include "platform/printer_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace platform::printer;

// The whole name must match: "Draft ", a number of one or two digits without a leading zero, then
// "cpi", with case and spaces exact. So 99 is read, while 0, 010, 100 and a space before or after
// the name give no pitch.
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
        // Narrowing the name one char16_t at a time works for the message because the names in the
        // table are plain ASCII.
        EXPECT_EQ(draftPitch(c.name), c.pitch) << std::string(c.name.begin(), c.name.end());
    }
}

// Builds the 14-byte file header and a 40-byte info header, 54 bytes in all. infoSize is only
// written into its field and does not change the buffer, so a header declaring 124 bytes still
// ends after 54, and the resolution has to be found within those.
std::vector<uint8_t> bitmapHeader(uint32_t infoSize, int32_t xPpm, int32_t yPpm) {
    std::vector<uint8_t> b(14 + 40, 0);
    b[0] = 'B';
    b[1] = 'M';
    // Bitmap fields are little-endian, so the lowest byte goes first: 11811 is 0x2E23 and is
    // stored as 23 2E 00 00.
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put(14, infoSize);
    // The cast keeps the two's complement bits, so -100 is stored as 0xFFFFFF9C and has to be read
    // back as a signed number.
    put(38, static_cast<uint32_t>(xPpm));
    put(42, static_cast<uint32_t>(yPpm));
    return b;
}

TEST(PrinterText, BitmapResolutionComesFromThePixelsPerMetre) {
    // A metre count times 0.0254 gives dots per inch: 11811 gives 299.9994 and 5906 gives
    // 150.0124. Whole pixels per metre cannot hit 150 exactly, hence the wider tolerance for y.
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
    // One unusable axis is enough to refuse the pair, as the -100 case shows. The cut header ends
    // after byte 39, two bytes into the x field at 38, so the length must be checked before the
    // field is read. The empty vector also covers a size of zero.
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
    // This header is the complete 96 dpi one except for its first byte, so only the signature
    // check can refuse it.
    auto notBm = bitmapHeader(40, 3780, 3780);
    notBm[0] = 'X';
    EXPECT_FALSE(bitmapResolution(notBm.data(), notBm.size()));
}

using Bytes = std::vector<uint8_t>;

// The left side is taken by value, so a chain of + appends to its own copy and leaves constants
// such as kSoi unchanged.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// strlen stops at the first zero byte, so pieces that hold zeros are written as Bytes lists
// instead.
Bytes ascii(const char *s) {
    return Bytes(s, s + std::strlen(s));
}

// JPEG pieces: a marker segment with its length, and a frame header.
Bytes segment(uint8_t marker, const Bytes &payload) {
    // The length counts its own two bytes but not the marker: the four bytes of "JFIF" give 6,
    // written high byte first as 00 06.
    const size_t length = payload.size() + 2;
    return Bytes{0xFF, marker, uint8_t(length >> 8), uint8_t(length & 0xFF)} + payload;
}
Bytes frame(uint8_t marker, int width, int height) {
    // The height comes before the width, both high byte first in 16 bits, so a side must not
    // exceed 65535. For 300 x 200 the bytes are 00 C8 01 2C.
    return segment(marker, {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                            uint8_t(width), 1, 1, 0x11, 0});
}
const Bytes kSoi{0xFF, 0xD8};
const Bytes kEoi{0xFF, 0xD9};

Bytes pngChunk(const char *type, const Bytes &data) {
    // A PNG length counts the data alone, not the type or the checksum. The closing bytes 1 2 3 4
    // take the checksum's place without matching the data, so the tests here rely on checksums not
    // being verified.
    const uint32_t n = static_cast<uint32_t>(data.size());
    return Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)} + ascii(type) +
           data + Bytes{1, 2, 3, 4};
}
// Gives the 8-byte signature and a complete IHDR chunk, 33 bytes in all, with the width at offset
// 16 and the height at 20. More chunks can be appended directly.
Bytes png(uint32_t width, uint32_t height) {
    const Bytes ihdr{uint8_t(width >> 24),
                     uint8_t(width >> 16),
                     uint8_t(width >> 8),
                     uint8_t(width),
                     uint8_t(height >> 24),
                     uint8_t(height >> 16),
                     uint8_t(height >> 8),
                     uint8_t(height),
                     8,
                     2,
                     0,
                     0,
                     0};
    return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} + pngChunk("IHDR", ihdr);
}

Bytes bitmap(uint32_t header, int32_t width, int32_t height) {
    Bytes b(14 + 40, 0);
    b[0] = 'B';
    b[1] = 'M';
    auto put = [&b](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put(14, header, 4);
    // The 12-byte core header stores its sides in 16 bits, at 18 and 20; the later headers use 32
    // bits, at 18 and 22. The 65535 case fills its field with FF FF, which must be read as
    // unsigned.
    if (header == 12) {
        put(18, static_cast<uint32_t>(width), 2);
        put(20, static_cast<uint32_t>(height), 2);
    } else {
        put(18, static_cast<uint32_t>(width), 4);
        put(22, static_cast<uint32_t>(height), 4);
    }
    return b;
}

// The size is read from the header before anything is decoded, whatever the
// segments before a JPEG's frame header hold.
TEST(PictureFiles, TheDeclaredSizeComesFromTheHeader) {
    // The APP segment holding FF C0 must be skipped by its length, or its payload would pass for a
    // frame header. The FF FF after it are fill bytes before the next marker, and C4 is a Huffman
    // table, not a frame, although it lies among the frame marker numbers. GIF sides are
    // little-endian, so 40 01 is 320. A negative BMP height means the top row comes first, and its
    // magnitude is the size.
    const struct {
        const char *what;
        Bytes bytes;
        std::optional<std::pair<int64_t, int64_t>> size;
    } cases[] = {
        {"PNG", png(65500, 3), std::pair<int64_t, int64_t>{65500, 3}},
        {"JPEG", kSoi + segment(0xE0, ascii("JFIF")) + frame(0xC0, 16000, 12000) + kEoi,
         std::pair<int64_t, int64_t>{16000, 12000}},
        {"progressive JPEG, an APP segment holding a frame marker",
         kSoi + segment(0xE1, Bytes{0xFF, 0xC0, 0, 0x11}) + Bytes{0xFF, 0xFF} +
             segment(0xC4, {0, 0}) + frame(0xC2, 300, 200),
         std::pair<int64_t, int64_t>{300, 200}},
        {"JPEG cut before its frame header", kSoi + segment(0xE0, ascii("JFIF")), std::nullopt},
        {"JPEG scan before any frame header", kSoi + segment(0xDA, {1, 2, 3}), std::nullopt},
        {"GIF", ascii("GIF89a") + Bytes{0x40, 0x01, 0xF0, 0x00},
         std::pair<int64_t, int64_t>{320, 240}},
        {"BMP", bitmap(40, 640, 480), std::pair<int64_t, int64_t>{640, 480}},
        {"BMP stored top row first", bitmap(124, 640, -480), std::pair<int64_t, int64_t>{640, 480}},
        {"BMP core header", bitmap(12, 65535, 2), std::pair<int64_t, int64_t>{65535, 2}},
        {"text", ascii("not a picture at all"), std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto size = declaredPictureSize(c.bytes.data(), c.bytes.size());
        // Ends the test on a mismatch, since the lines below read c.size whenever size has a
        // value.
        ASSERT_EQ(size.has_value(), c.size.has_value()) << c.what;
        if (size) {
            EXPECT_EQ(size->width, c.size->first) << c.what;
            EXPECT_EQ(size->height, c.size->second) << c.what;
        }
    }
}

TEST(PictureFiles, TheSizeBoundIsASideAndAPixelCount) {
    // Two limits apply, and each has cases that only it can refuse. A side runs from 1 to 10000,
    // so 10001 x 1 fails despite its few pixels. The area may reach 4096 x 4096 = 16777216: 10000
    // x 1677 = 16770000 passes, and 4096 x 4097 = 16781312 does not.
    const struct {
        int64_t width, height;
        bool allowed;
    } cases[] = {
        {1, 1, true},          {4096, 4096, true}, {10000, 1677, true}, {1, 10000, true},
        {4096, 4097, false},   {10001, 1, false},  {1, 10001, false},   {16000, 16000, false},
        {65500, 65500, false}, {0, 100, false},    {100, -1, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pictureSizeAllowed(c.width, c.height), c.allowed) << c.width << " x " << c.height;
    }
}

// The end of the picture, whatever follows it, and the same however the
// bytes arrive: all at once or one at a time.
TEST(PictureFiles, TheEndOfTheJpegOrPngPictureIsFoundWhateverFollows) {
    constexpr auto Jpeg = PictureEnd::Format::Jpeg;
    constexpr auto Png = PictureEnd::Format::Png;
    constexpr auto Other = PictureEnd::Format::Other;
    constexpr auto Unknown = PictureEnd::Format::Unknown;
    // In the scan data FF 00 is a stuffed data byte and FF D3 a restart marker, and neither ends
    // the picture. The last FF FF D9 is a fill byte followed by the end marker, so the end lies
    // just after D9.
    const Bytes scan = segment(0xDA, {1, 1, 0, 0x3F, 0}) +
                       Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xD9};
    // The APP payload holds an end marker and a scan marker; both must be passed over by the
    // segment's length.
    const Bytes jpeg =
        kSoi + segment(0xE1, Bytes{0xFF, 0xD9, 0xFF, 0xDA}) + frame(0xC0, 16, 16) + scan;
    // Two scans with a table segment between them: a marker met in scan data must lead back to
    // reading segments, not be taken for the end.
    const Bytes progressive = kSoi + frame(0xC2, 16, 16) + segment(0xDA, {1, 1, 0, 0, 0}) +
                              Bytes{0x77, 0xFF, 0x00} + segment(0xC4, {0, 0}) +
                              segment(0xDA, {1, 1, 0, 0, 0}) + Bytes{0x88} + kEoi;
    // The letters IEND inside the IDAT data must not count, so the end has to be found by stepping
    // from chunk to chunk.
    const Bytes image =
        png(16, 16) + pngChunk("IDAT", ascii("IEND inside the data")) + pngChunk("IEND", {});
    // The end is a byte count that includes the end marker or the whole IEND chunk, hence the
    // picture's own size even with a second JPEG behind it. A cut file keeps its format but has no
    // end, while junk after the JPEG start turns the format to Other. A lone FF may still become a
    // JPEG, so it stays Unknown.
    const struct {
        const char *what;
        Bytes bytes;
        std::optional<size_t> end;
        PictureEnd::Format format;
    } cases[] = {
        {"JPEG", jpeg, jpeg.size(), Jpeg},
        {"JPEG and zeros", jpeg + Bytes(5000, 0), jpeg.size(), Jpeg},
        {"JPEG and another JPEG", jpeg + jpeg, jpeg.size(), Jpeg},
        {"progressive JPEG", progressive + ascii("trailer"), progressive.size(), Jpeg},
        {"JPEG cut short", Bytes(jpeg.begin(), jpeg.end() - 1), std::nullopt, Jpeg},
        {"JPEG with junk where a marker belongs", kSoi + Bytes{0x00, 0xFF, 0xD9}, std::nullopt,
         Other},
        {"PNG and zeros", image + Bytes(300, 0), image.size(), Png},
        {"PNG cut short", Bytes(image.begin(), image.end() - 1), std::nullopt, Png},
        {"BMP", bitmap(40, 2, 2) + Bytes(100, 0), std::nullopt, Other},
        {"a single byte", Bytes{0xFF}, std::nullopt, Unknown},
    };
    for (const auto &c : cases) {
        PictureEnd whole;
        EXPECT_EQ(whole.scan(c.bytes.data(), c.bytes.size()), c.end) << c.what;
        EXPECT_EQ(whole.format(), c.format) << c.what;
        PictureEnd growing;
        std::optional<size_t> found;
        // One object sees growing prefixes, each starting at the first byte, from zero bytes up.
        // The loop stops at the first answer, so an end reported from a misread partial marker
        // would show here.
        for (size_t n = 0; n <= c.bytes.size() && !found; ++n) {
            found = growing.scan(c.bytes.data(), n);
        }
        EXPECT_EQ(found, c.end) << c.what << ", a byte at a time";
    }
}

} // namespace
