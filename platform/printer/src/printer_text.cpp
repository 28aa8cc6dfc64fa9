/*
 * Reads facts out of font names and picture bytes without decoding a picture. A reader feeds
 * PictureEnd a growing buffer to learn where a PNG or JPEG stops, then asks declaredPictureSize
 * for the sides in the header and pictureSizeAllowed whether they are within bounds. An empty
 * optional means that the bytes or the name did not give the answer. The byte helpers check no
 * bounds, so each caller tests the size before it reads.
 */
#include "platform/printer_text.h"

#include "platform/printer.h"

#include <algorithm>

namespace platform::printer {

// Takes the number out of a name such as "Draft 12cpi", which gives 12. The match is exact,
// including case and the single space, and the length test leaves at least one character between
// prefix and suffix, so front() below has something to read.
std::optional<int> draftPitch(std::u16string_view fontName) {
    constexpr std::u16string_view prefix = u"Draft ";
    constexpr std::u16string_view suffix = u"cpi";
    if (fontName.size() <= prefix.size() + suffix.size() ||
        fontName.substr(0, prefix.size()) != prefix ||
        fontName.substr(fontName.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::u16string_view digits =
        fontName.substr(prefix.size(), fontName.size() - prefix.size() - suffix.size());
    // Two digits at most and no leading zero keep the pitch from 1 to 99; the GDI printer divides
    // by it.
    if (digits.size() > 2 || digits.front() == u'0') {
        return std::nullopt;
    }
    int pitch = 0;
    for (char16_t d : digits) {
        if (d < u'0' || d > u'9') {
            return std::nullopt;
        }
        pitch = pitch * 10 + (d - u'0');
    }
    return pitch;
}

namespace {

uint32_t be16(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}
uint32_t be32(const uint8_t *p) {
    return (be16(p) << 16) | be16(p + 2);
}
uint32_t le16(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}
uint32_t le32(const uint8_t *p) {
    return le16(p) | (le16(p + 2) << 16);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool isPng(const uint8_t *bytes, size_t size) {
    return size >= 8 && std::equal(kPngSignature, kPngSignature + 8, bytes);
}
bool isJpeg(const uint8_t *bytes, size_t size) {
    return size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}
// A marker that stands alone, without a length: the restart markers and TEM.
bool standalone(uint8_t marker) {
    return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}
// The frame headers (SOF0 to SOF15), not DHT (C4), JPG (C8) and DAC (CC).
bool frameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments that follow the two-byte start marker until a frame header gives the size.
// Each segment is 0xFF, a marker and a two-byte length that counts itself but not the marker.
std::optional<PixelSize> jpegSize(const uint8_t *bytes, size_t size) {
    size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (standalone(marker)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return std::nullopt; // the end, or a scan, before any frame header
        }
        const size_t length = be16(bytes + at + 2);
        if (frameHeader(marker)) {
            // The length must cover itself, the precision byte, the height and the width: 2 + 1 +
            // 2 + 2 = 7. The height comes first, so FF C0 00 11 08 01 E0 02 80 is 640 wide and 480
            // high.
            if (length < 7 || at + 9 > size) {
                return std::nullopt;
            }
            return PixelSize{be16(bytes + at + 7), be16(bytes + at + 5)};
        }
        if (length < 2) {
            return std::nullopt;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

// The sides are bounded before they are multiplied, so the product is only formed from values
// already within the limit.
bool pictureSizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

std::optional<PixelSize> declaredPictureSize(const uint8_t *bytes, size_t size) {
    if (isPng(bytes, size)) {
        // After the 8-byte signature come the chunk's length, its type at 12, the width at 16 and
        // the height at 20, hence 24 bytes.
        if (size < 24 || !std::equal(bytes + 12, bytes + 16, "IHDR")) {
            return std::nullopt;
        }
        return PixelSize{be32(bytes + 16), be32(bytes + 20)};
    }
    if (isJpeg(bytes, size)) {
        return jpegSize(bytes, size);
    }
    if (size >= 10 &&
        (std::equal(bytes, bytes + 6, "GIF87a") || std::equal(bytes, bytes + 6, "GIF89a"))) {
        return PixelSize{le16(bytes + 6), le16(bytes + 8)};
    }
    if (size >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        const uint32_t header = le32(bytes + 14);
        if (header == 12) { // the core header: 16-bit sides
            return PixelSize{le16(bytes + 18), le16(bytes + 20)};
        }
        if (header >= 40) {
            // The height is negative for a picture stored top row first.
            const int64_t height = static_cast<int32_t>(le32(bytes + 22));
            // The height is negated in 64 bits, so even -2147483648 has a positive counterpart. A
            // negative width is passed on as it is, and pictureSizeAllowed refuses it.
            return PixelSize{static_cast<int32_t>(le32(bytes + 18)), height < 0 ? -height : height};
        }
    }
    return std::nullopt;
}

// Each call must pass the whole buffer from the first byte of the file, because at_ is an offset
// from there and is kept between calls. Once the end is found or the format is Other, the answer
// no longer changes.
std::optional<size_t> PictureEnd::scan(const uint8_t *bytes, size_t size) {
    if (end_ || format_ == Format::Other) {
        return end_;
    }
    if (format_ == Format::Unknown) {
        if (isJpeg(bytes, size)) {
            format_ = Format::Jpeg;
            at_ = 2;
        } else if (isPng(bytes, size)) {
            format_ = Format::Png;
            at_ = 8;
        } else {
            // Too few bytes yet to tell, or another format.
            const bool mayBePng =
                std::equal(bytes, bytes + std::min<size_t>(size, 8), kPngSignature);
            const bool mayBeJpeg = size == 0 || (size == 1 && bytes[0] == 0xFF);
            // The format stays Unknown while the bytes could still begin a known signature, so a
            // later call tries again. A lone 0xFF waits for more, while "GI" settles it as Other.
            if (!mayBePng && !mayBeJpeg) {
                format_ = Format::Other;
            }
            return std::nullopt;
        }
    }
    if (format_ == Format::Png) {
        // Chunks: length, type, data, CRC.
        while (at_ + 8 <= size) {
            const uint32_t length = be32(bytes + at_);
            if (length > 0x7FFFFFFFu) {
                format_ = Format::Other;
                return std::nullopt;
            }
            // The 12 bytes are the length, type and CRC fields, 4 each. A chunk at offset 8 with
            // 13 bytes of data is followed by the next one at 33.
            const size_t next = at_ + 12 + static_cast<size_t>(length);
            if (std::equal(bytes + at_ + 4, bytes + at_ + 8, "IEND")) {
                // If the closing chunk has not fully arrived, at_ stays on it and the next call
                // looks at it again.
                if (next <= size) {
                    end_ = next;
                }
                break;
            }
            // This may lie beyond the buffer; the loop then ends and resumes there once enough
            // bytes have been read.
            at_ = next;
        }
        return end_;
    }
    while (format_ == Format::Jpeg && at_ + 2 <= size) {
        if (inScan_) {
            // Entropy-coded data: a 0xFF is a stuffed byte (FF 00), a restart
            // marker, a fill byte, or the marker that ends the scan.
            if (bytes[at_] != 0xFF) {
                ++at_;
                continue;
            }
            const uint8_t next = bytes[at_ + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at_ += 2;
            } else if (next == 0xFF) {
                ++at_;
            } else {
                // The offset stays on the marker, so the next pass handles it as a segment or as
                // the end of the picture.
                inScan_ = false;
            }
            continue;
        }
        if (bytes[at_] != 0xFF) {
            format_ = Format::Other; // not a marker where one must stand
            break;
        }
        const uint8_t marker = bytes[at_ + 1];
        if (marker == 0xFF) {
            ++at_;
        } else if (marker == 0xD9) {
            end_ = at_ + 2;
            break;
        } else if (standalone(marker)) {
            at_ += 2;
        } else {
            if (at_ + 4 > size) {
                break;
            }
            const size_t length = be16(bytes + at_ + 2);
            if (length < 2) {
                format_ = Format::Other;
                break;
            }
            // Jumping over the whole segment keeps an end marker inside it, such as that of an
            // embedded thumbnail, from being taken for the picture's own. After a scan header the
            // entropy-coded data follows, and a picture may hold several scans.
            at_ += 2 + length;
            inScan_ = marker == 0xDA;
        }
    }
    return end_;
}

std::optional<Resolution> bitmapResolution(const uint8_t *bytes, size_t size) {
    // File header (14 bytes) then an information header whose first field is
    // its own size; the pixels-per-metre fields sit at offsets 38 and 42 in
    // every header of 40 bytes or more (the 12-byte core header has none).
    if (size < 14 + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
        return std::nullopt;
    }
    // Takes an offset into the bytes, unlike the function of the same name above, which it hides
    // here.
    auto le32 = [bytes](size_t at) {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) |
               (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    const uint32_t headerSize = le32(14);
    if (headerSize < 40 || size < 14 + 40) {
        return std::nullopt;
    }
    const auto xPpm = static_cast<int32_t>(le32(38));
    const auto yPpm = static_cast<int32_t>(le32(42));
    // Zero or a negative value gives no usable resolution, and one bad axis discards both.
    if (xPpm <= 0 || yPpm <= 0) {
        return std::nullopt;
    }
    // An inch is 0.0254 m, so 3780 pixels per metre become about 96 dpi.
    return Resolution{xPpm * 0.0254, yPpm * 0.0254};
}

} // namespace platform::printer
