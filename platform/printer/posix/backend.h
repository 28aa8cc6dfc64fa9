// The pieces of the POSIX printer service, one file each: cairo pages
// (pages.cpp), fonts through fontconfig (fonts.cpp), the built-in PDF printer's
// files (pdf_file.cpp), CUPS destinations and jobs (cups_destinations.cpp),
// gdk-pixbuf pictures (pictures.cpp); service.cpp ties them together per thread.
#pragma once

#include "platform/printer.h"

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::printer::posix {

// Where a finished document goes: a sink receives the PDF bytes as cairo
// writes them and hands the whole document over at commit().
class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    // False when the bytes could not be stored; error() then says why.
    virtual bool write(const unsigned char *data, size_t size) = 0;
    // Hands the complete document over; throws platform::Failure.
    virtual void commit() = 0;
    // Drops an incomplete document.
    virtual void abandon() noexcept = 0;
    virtual std::string error() const = 0;
};

// Writes all `size` bytes to `fd`, resuming after interruptions; false with
// the system's reason in `error` when the file takes no more.
bool writeAll(int fd, const unsigned char *data, size_t size, std::string &error);

// The built-in PDF printer: a new file in $LISTAR_PDF_DIR (default the current
// folder) that never replaces an existing one.
inline constexpr const char *kPdfPrinterName = "PDF";
std::unique_ptr<DocumentSink> openPdfFile();

// CUPS. A server that cannot be reached within a short time counts as none.
struct CupsDestination {
    std::string name;     // queue name, "queue/instance" for an instance
    std::string queue;    // queue name alone
    std::string instance; // empty for the queue itself
    bool isDefault = false;
};
std::vector<CupsDestination> cupsDestinations();
// A sink that spools into an anonymous temporary file and, at commit(),
// streams the document to the destination as one job.
std::unique_ptr<DocumentSink> openCupsJob(const std::string &queue, const std::string &instance);

// Fonts.
struct FontChoice {
    cairo_font_face_t *face = nullptr; // owned by the thread's font cache
    std::optional<int> draftPitch;     // set for the "Draft N cpi" fonts
};
// Resolves a font name and weight; throws FontUnavailable.
FontChoice resolveFont(const std::u16string &name, bool bold);

// Pictures.
class RasterPicture final : public Picture {
public:
    RasterPicture(cairo_surface_t *image, double widthPt, double heightPt)
        : image_(image), widthPt_(widthPt), heightPt_(heightPt) {}
    ~RasterPicture() override;
    RasterPicture(const RasterPicture &) = delete;
    RasterPicture &operator=(const RasterPicture &) = delete;
    bool empty() const override { return false; }
    cairo_surface_t *image() const { return image_; }
    double widthPt() const { return widthPt_; }
    double heightPt() const { return heightPt_; }

private:
    cairo_surface_t *image_;
    double widthPt_;
    double heightPt_;
};
std::unique_ptr<Picture> loadRasterPicture(const std::u16string &fileName);

// A printer of this thread with its own settings and document.
std::unique_ptr<Printer> makePagePrinter(const std::string &id);
// Ends the printer's open document, if any, swallowing failures (thread end).
void finishQuietly(Printer &printer) noexcept;

} // namespace platform::printer::posix
