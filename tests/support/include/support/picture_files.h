// Picture files for the tests (and benchmarks): BMP (written here, with the
// pixels-per-metre wanted, of one colour or any pixels), PNG and JPEG (written
// by gdk-pixbuf, with or without a resolution), and a JPEG that claims another
// size.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace listar_test {

// A 24-bit bottom-up BMP whose pixel (x, y), y counted from the top, has the
// colour colour(x, y) (0xRRGGBB).
template <class Colour>
void writeBmp(const std::string &path, int width, int height, int32_t pixelsPerMetre,
              Colour &&colour) {
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
    std::vector<uint8_t> b(54 + dataSize, 0);
    auto put16 = [&b](size_t at, uint32_t v) {
        b[at] = v & 0xFF;
        b[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = (v >> (8 * i)) & 0xFF;
        }
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    put32(38, static_cast<uint32_t>(pixelsPerMetre));
    put32(42, static_cast<uint32_t>(pixelsPerMetre));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colour(x, height - 1 - y);
            const size_t at = 54 + static_cast<size_t>(y) * rowBytes + x * 3;
            b[at] = rgb & 0xFF;
            b[at + 1] = (rgb >> 8) & 0xFF;
            b[at + 2] = (rgb >> 16) & 0xFF;
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A 24-bit BMP of one colour (0xRRGGBB).
inline void writeBmp(const std::string &path, int width, int height, int32_t pixelsPerMetre,
                     uint32_t rgb = 0x000000) {
    writeBmp(path, width, height, pixelsPerMetre, [rgb](int, int) { return rgb; });
}

// "png" or "jpeg" through gdk-pixbuf; dpi 0 writes no resolution.
inline bool writePixbuf(const std::string &path, const char *type, int width, int height, int dpi,
                        uint32_t rgba = 0x000000FF) {
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    GError *error = nullptr;
    const std::string d = std::to_string(dpi);
    const gboolean ok = dpi > 0 ? gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, "x-dpi",
                                                  d.c_str(), "y-dpi", d.c_str(), nullptr)
                                : gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr);
    if (error != nullptr) {
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return ok != FALSE;
}

// A JPEG file's bytes with the size its frame header declares changed to
// width x height; the picture data stays that of the small picture.
inline std::string claimJpegSize(std::string jpeg, int width, int height) {
    size_t at = 2; // after the start of image
    while (at + 9 < jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<uint8_t>(jpeg[at + 1]);
        const size_t length = (static_cast<size_t>(static_cast<uint8_t>(jpeg[at + 2])) << 8) |
                              static_cast<uint8_t>(jpeg[at + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) { // a frame header: P, Y, X
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 0xFF);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
        at += 2 + length;
    }
    return jpeg;
}

} // namespace listar_test
