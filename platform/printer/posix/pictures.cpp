// Pictures through gdk-pixbuf (BMP, PNG, JPEG and whatever else its loaders
// read), kept as cairo image surfaces with their own size in points: the
// resolution the file declares (for BMP the pixels per metre of its header,
// which gdk-pixbuf does not report), 96 pixels per inch when it declares none.
//
// What is read is bounded before anything is decoded (platform/printer.h): the
// file must be a regular one (opened without waiting, so a FIFO without a
// writer cannot hold the call); it is fed to the loader as it is read, up to
// kMaxPictureFileBytes and no further than the end of a JPEG's or PNG's
// picture; and the loader's size-prepared signal, which every loader gives
// with the size from the header before it allocates the pixels, refuses a
// size above the bound.
#include "backend.h"

#include "platform/printer_text.h"
#include "platform/utf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::printer::posix {

namespace {

constexpr double kDefaultDpi = 96.0;

constexpr size_t kReadChunk = 64 * 1024;

std::string quotedPath(const std::string &path) {
    return "\"" + path + "\"";
}

[[noreturn]] void unreadable(const std::string &path, const std::string &why) {
    fail(PrinterCode::PictureUnreadable,
         "cannot load the picture " + quotedPath(path) + ": " + why);
}

const char *kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a device";
}

// The picture file, opened for reading; a file that is not a regular one is
// refused without reading from it.
class PictureFile {
public:
    explicit PictureFile(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            unreadable(path, std::strerror(errno));
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const std::string why = std::strerror(errno);
            ::close(fd_);
            unreadable(path, why);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            fail(PrinterCode::PictureUnreadable,
                 "the picture " + quotedPath(path) + " is " + kindOf(st.st_mode) +
                     ", not a regular file: pictures are read from files only");
        }
    }
    ~PictureFile() { ::close(fd_); }
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;

    // Up to `size` more bytes; 0 at the end of the file, -1 with errno on failure.
    ssize_t read(unsigned char *into, size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd_, into, size);
            if (n >= 0 || errno != EINTR) {
                return n;
            }
        }
    }

private:
    int fd_ = -1;
};

// The loader and what its size-prepared signal reported.
struct Loading {
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    int64_t width = 0;
    int64_t height = 0;
    bool tooLarge = false;
    bool closed = false;

    Loading() { g_signal_connect(loader, "size-prepared", G_CALLBACK(onSize), this); }
    ~Loading() {
        if (!closed) {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    Loading(const Loading &) = delete;
    Loading &operator=(const Loading &) = delete;

    static void onSize(GdkPixbufLoader *loader, gint width, gint height, gpointer data) {
        auto *self = static_cast<Loading *>(data);
        self->width = width;
        self->height = height;
        if (!pictureSizeAllowed(width, height)) {
            // A size of 0 makes every loader stop before it allocates.
            self->tooLarge = true;
            gdk_pixbuf_loader_set_size(loader, 0, 0);
        }
    }
};

[[noreturn]] void tooLarge(const std::string &path, int64_t width, int64_t height) {
    fail(PrinterCode::PictureUnreadable,
         "the picture " + quotedPath(path) + " is " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels; the printer takes pictures of at most " +
             std::to_string(kMaxPictureSide) + " pixels a side and " +
             std::to_string(kMaxPicturePixels) + " in all");
}

std::string loaderError(GError *error) {
    std::string why = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return why;
}

// Reads the picture into a pixbuf (a reference of the caller's); `bytes`
// receives what was read of the file up to the picture's end, where the
// format marks one, and `end` that end.
GdkPixbuf *decode(const std::string &path, std::string &bytes, std::optional<size_t> &end,
                  bool &jpeg, std::string &kind) {
    PictureFile file(path);
    Loading loading;
    PictureEnd ends;
    unsigned char chunk[kReadChunk];
    size_t fed = 0;
    while (!end && bytes.size() < kMaxPictureFileBytes) {
        const ssize_t n =
            file.read(chunk, std::min(sizeof chunk, kMaxPictureFileBytes - bytes.size()));
        if (n < 0) {
            unreadable(path, std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        bytes.append(reinterpret_cast<const char *>(chunk), static_cast<size_t>(n));
        end = ends.scan(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        const size_t upTo = end ? *end : bytes.size();
        GError *error = nullptr;
        const bool written = gdk_pixbuf_loader_write(
            loading.loader, reinterpret_cast<const guchar *>(bytes.data()) + fed, upTo - fed,
            &error);
        fed = upTo;
        if (loading.tooLarge) {
            if (error != nullptr) {
                g_error_free(error);
            }
            tooLarge(path, loading.width, loading.height);
        }
        if (!written) {
            unreadable(path, loaderError(error));
        }
    }
    const PictureEnd::Format structure = ends.format();
    if (!end && bytes.size() < kMaxPictureFileBytes &&
        (structure == PictureEnd::Format::Jpeg || structure == PictureEnd::Format::Png)) {
        unreadable(path, "the file ends before its picture does (it was cut short)");
    }
    GError *error = nullptr;
    loading.closed = true;
    if (!gdk_pixbuf_loader_close(loading.loader, &error)) {
        if (loading.tooLarge) {
            g_clear_error(&error);
            tooLarge(path, loading.width, loading.height);
        }
        std::string why = loaderError(error);
        if (bytes.size() >= kMaxPictureFileBytes) {
            why += " (only the first " + std::to_string(kMaxPictureFileBytes >> 20) +
                   " MiB of the file are read)";
        }
        unreadable(path, why);
    }
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loading.loader);
    if (pixbuf == nullptr) {
        unreadable(path, "the file holds no picture");
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (!pictureSizeAllowed(width, height)) {
        tooLarge(path, width, height);
    }
    GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loading.loader);
    gchar *formatName = format != nullptr ? gdk_pixbuf_format_get_name(format) : nullptr;
    kind = formatName != nullptr ? formatName : "";
    g_free(formatName);
    jpeg = structure == PictureEnd::Format::Jpeg && end.has_value();
    if (end) {
        bytes.resize(*end);
    }
    return GDK_PIXBUF(g_object_ref(pixbuf));
}

// Reads one resolution option as a positive number. A missing option, or text that does not start
// with a number, gives nullopt.
std::optional<double> option(GdkPixbuf *pixbuf, const char *key) {
    const gchar *value = gdk_pixbuf_get_option(pixbuf, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double dpi = std::strtod(value, &end);
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // the result is later used as a divisor.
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
    // Read-only access to the pixels, which stay owned by the pixbuf; it must outlive the copy
    // loop below.
    const guchar *src = gdk_pixbuf_read_pixels(pixbuf);

    cairo_surface_t *image =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    // Cairo reports failure through an error surface, not a null pointer. It goes back as it is,
    // and the caller checks its status and destroys it.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        return image;
    }
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // or it may work with stale contents.
    cairo_surface_flush(image);
    unsigned char *dst = cairo_image_surface_get_data(image);
    const int dstStride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
        // Both strides are in bytes and may include padding, so each row start is computed from y
        // rather than carried on from the previous row.
        const guchar *s = src + static_cast<ptrdiff_t>(y) * srcStride;
        auto *d = reinterpret_cast<uint32_t *>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < width; ++x, s += channels) {
            uint32_t r = s[0];
            uint32_t g = s[1];
            uint32_t b = s[2];
            uint32_t a = alpha ? s[3] : 255;
            if (a != 255) {
                // Cairo expects colours multiplied by alpha; adding 127 rounds to nearest. Red 200
                // at alpha 128 gives (25600 + 127) / 255 = 100.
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
    std::string bytes;
    std::optional<size_t> end;
    bool jpeg = false;
    std::string kind;
    GdkPixbuf *pixbuf = decode(path, bytes, end, jpeg, kind);

    double xDpi = kDefaultDpi;
    double yDpi = kDefaultDpi;
    if (kind == "bmp") {
        if (const auto declared =
                bitmapResolution(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size())) {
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
    if (kind == "jpeg" && jpeg) {
        // The PDF then carries the file's own JPEG data, up to the end of the
        // picture, instead of raw pixels.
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
