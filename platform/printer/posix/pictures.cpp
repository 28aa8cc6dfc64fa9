// Pictures through gdk-pixbuf (BMP, PNG, JPEG and whatever else its loaders
// read), kept as cairo image surfaces with their own size in points: the
// resolution the file declares (for BMP the pixels per metre of its header,
// which gdk-pixbuf does not report), 96 pixels per inch when it declares none.
#include "backend.h"

#include "platform/printer_text.h"
#include "platform/utf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::printer::posix {

namespace {

constexpr double kDefaultDpi = 96.0;

std::vector<unsigned char> readFile(const std::string &path) {
    std::vector<unsigned char> bytes;
    FILE *file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return bytes;
    }
    unsigned char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    return bytes;
}

std::optional<double> option(GdkPixbuf *pixbuf, const char *key) {
    const gchar *value = gdk_pixbuf_get_option(pixbuf, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double dpi = std::strtod(value, &end);
    if (end == value || !(dpi > 0.0)) {
        return std::nullopt;
    }
    return dpi;
}

// Pixbuf rows (RGB or RGBA, not premultiplied) into a cairo ARGB32 image.
cairo_surface_t *toImage(GdkPixbuf *pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int srcStride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar *src = gdk_pixbuf_read_pixels(pixbuf);

    cairo_surface_t *image =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        return image;
    }
    cairo_surface_flush(image);
    unsigned char *dst = cairo_image_surface_get_data(image);
    const int dstStride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
        const guchar *s = src + static_cast<ptrdiff_t>(y) * srcStride;
        auto *d = reinterpret_cast<uint32_t *>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < width; ++x, s += channels) {
            uint32_t r = s[0];
            uint32_t g = s[1];
            uint32_t b = s[2];
            uint32_t a = alpha ? s[3] : 255;
            if (a != 255) {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            d[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

} // namespace

RasterPicture::~RasterPicture() {
    cairo_surface_destroy(image_);
}

std::unique_ptr<Picture> loadRasterPicture(const std::u16string &fileName) {
    const std::string path = utf::toUtf8(fileName);
    GError *error = nullptr;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        std::string why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) {
            g_error_free(error);
        }
        fail(PrinterCode::PictureUnreadable, "cannot load the picture \"" + path + "\": " + why);
    }

    GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    gchar *formatName = format != nullptr ? gdk_pixbuf_format_get_name(format) : nullptr;
    const std::string kind = formatName != nullptr ? formatName : "";
    g_free(formatName);

    double xDpi = kDefaultDpi;
    double yDpi = kDefaultDpi;
    std::vector<unsigned char> bytes;
    if (kind == "bmp" || kind == "jpeg") {
        bytes = readFile(path);
    }
    if (kind == "bmp") {
        if (const auto declared = bitmapResolution(bytes.data(), bytes.size())) {
            xDpi = declared->xDpi;
            yDpi = declared->yDpi;
        }
    } else {
        const auto x = option(pixbuf, "x-dpi");
        const auto y = option(pixbuf, "y-dpi");
        if (x && y) {
            xDpi = *x;
            yDpi = *y;
        } else if (x || y) {
            xDpi = yDpi = x ? *x : *y;
        }
    }

    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    cairo_surface_t *image = toImage(pixbuf);
    g_object_unref(pixbuf);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(image));
        cairo_surface_destroy(image);
        fail(PrinterCode::PictureUnreadable, "cannot hold the picture \"" + path + "\": " + why);
    }
    if (kind == "jpeg" && !bytes.empty()) {
        // The PDF then carries the file's own JPEG data instead of raw pixels.
        auto *copy = static_cast<unsigned char *>(std::malloc(bytes.size()));
        if (copy != nullptr) {
            std::memcpy(copy, bytes.data(), bytes.size());
            if (cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(),
                                            std::free, copy) != CAIRO_STATUS_SUCCESS) {
                std::free(copy);
            }
        }
    }
    return std::make_unique<RasterPicture>(image, width * 72.0 / xDpi, height * 72.0 / yDpi);
}

} // namespace platform::printer::posix
