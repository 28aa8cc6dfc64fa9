// Text and format helpers of the printer service: pure functions over texts
// and bytes, shared by the backends and tested on their own. (UTF-8 and UTF-16
// are platform/utf.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::printer {

// The pitch of a draft font name "Draft <N>cpi" (N a whole number from 1 to
// 99), or nothing when the name is not a draft font's.
std::optional<int> draftPitch(std::u16string_view fontName);

// The resolution a Windows bitmap file declares in its header (pixels per
// metre, turned into pixels per inch), or nothing when the header is not a
// bitmap header or declares no resolution.
struct Resolution {
    double xDpi;
    double yDpi;
};
std::optional<Resolution> bitmapResolution(const uint8_t *bytes, size_t size);

// Whether a picture of width x height pixels is one the printer service
// takes: kMaxPictureSide a side and kMaxPicturePixels in all at the most
// (platform/printer.h).
bool pictureSizeAllowed(int64_t width, int64_t height);

// The size in pixels a picture file declares in its header, for BMP, JPEG
// (its frame header), GIF (its logical screen) and PNG (IHDR), read from the
// first bytes of the file; nothing for another format or a header not held
// in `size` bytes.
struct PixelSize {
    int64_t width;
    int64_t height;
};
std::optional<PixelSize> declaredPictureSize(const uint8_t *bytes, size_t size);

// Finds where the picture in a JPEG or a PNG file ends, over the file's bytes
// as they are read: after the end-of-image marker that follows a JPEG's
// segments and entropy-coded scans, after a PNG's IEND chunk. Whatever follows
// is not part of the picture. Other formats, and a file whose structure breaks
// off, have no end it can tell.
class PictureEnd {
public:
    // What the bytes so far are: a JPEG or a PNG whose structure holds up to
    // where it has been read, something else, or too few bytes to tell.
    enum class Format : uint8_t { Unknown, Jpeg, Png, Other };

    // `bytes` is the file from its start, as much as has been read (each call
    // with at least the bytes of the last); the picture's length in bytes once
    // they hold its end, else nothing. Resumes where the last call stopped.
    std::optional<size_t> scan(const uint8_t *bytes, size_t size);
    Format format() const { return format_; }

private:
    Format format_ = Format::Unknown;
    size_t at_ = 0;       // where the next marker or chunk starts
    bool inScan_ = false; // JPEG: within entropy-coded data
    std::optional<size_t> end_;
};

} // namespace platform::printer
