// The pieces of the POSIX printer service, one file each: cairo pages
// (pages.cpp), fonts through fontconfig (fonts.cpp), the built-in PDF printer's
// files (pdf_file.cpp), CUPS destinations and jobs (cups_destinations.cpp),
// gdk-pixbuf pictures (pictures.cpp), device files (device_file.cpp), the
// ESC/P printers (escp_printers.cpp); service.cpp ties them together per
// thread.
#pragma once

#include "platform/page_model.h"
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
// A new file "listar-<time>.<extension>" in `folder` (the current folder when
// empty), never replacing one; `label` names the printer in failures and
// `folderSource` where the folder comes from ("LISTAR_PDF_DIR or the current
// folder").
std::unique_ptr<DocumentSink> openPrinterFile(const std::string &folder, const char *extension,
                                              const std::string &label,
                                              const std::string &folderSource);

// A device file (/dev/usb/lp0, a parallel port, a pipe), opened for writing
// without blocking; writes wait for the device up to
// LISTAR_ESCP_WRITE_TIMEOUT_MS (default 60000) at a time. Throws NoPrinter
// when the file does not exist, OutputFailed when it cannot be opened.
std::unique_ptr<DocumentSink> openDeviceFile(const std::string &path,
                                             const std::string &printerName);

// CUPS. A server that cannot be reached within a short time counts as none.
struct CupsDestination {
    std::string name;     // queue name, "queue/instance" for an instance
    std::string queue;    // queue name alone
    std::string instance; // empty for the queue itself
    bool isDefault = false;
    bool raw = false; // a raw queue: no driver, the job goes to the device as it is
};
std::vector<CupsDestination> cupsDestinations();
// A sink that spools into an anonymous temporary file and, at commit(),
// streams the document to the destination as one job: a PDF document, or
// with `raw` the printer's own bytes, passed on unfiltered.
std::unique_ptr<DocumentSink> openCupsJob(const std::string &queue, const std::string &instance,
                                          bool raw = false);

// Fonts.
struct FontChoice {
    // Held by the thread's font cache, which keeps the last few fonts and may
    // let this one go at a later resolveFont(): reference it to keep it.
    cairo_font_face_t *face = nullptr;
    std::optional<int> draftPitch; // set for the "Draft N cpi" fonts
};
// Resolves a font name and weight; throws FontUnavailable.
FontChoice resolveFont(const std::u16string &name, bool bold);
// The height of one line of a (not draft) font at a size, as the cairo pages
// advance it: the font's own line height, unhinted.
double fontLineHeightPt(const FontChoice &font, double sizePt);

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
std::unique_ptr<PageModelPrinter> makePagePrinter(const std::string &id);

// The ESC/P printers (escp_printers.cpp). Which printers take ESC/P: the raw
// queues among `cups` (unless LISTAR_ESCP says "pdf" for them) and the queues
// LISTAR_ESCP names, the device files /dev/usb/lp* and /dev/lp* and those the
// setting names, the setting's file printers, and the built-in file printers
// "ESC/P" and "ESC/P2". Each printer's id starts with "escp:".
struct EscpListing {
    std::vector<PrinterInfo> printers; // in the order they are listed
    // The id to use for each CUPS destination, in the order of `cups`.
    std::vector<std::string> cupsIds;
};
EscpListing listEscpPrinters(const std::vector<CupsDestination> &cups);
bool isEscpId(const std::string &id);
std::unique_ptr<PageModelPrinter> makeEscpPrinterById(const std::string &id);

} // namespace platform::printer::posix
