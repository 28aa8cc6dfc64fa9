// The printer service: the system's printers, the current printer with its page
// settings, its position and font, line output, pages and documents, pictures.
//
// The interface is the same on every platform; each platform has one backend
// (POSIX: cairo pages, CUPS destinations and a built-in PDF printer, gdk-pixbuf
// pictures). The current printer and its open document belong to the calling
// thread: every user of the service on one thread shares them.
//
// Every operation that fails throws platform::Failure with one of the codes of
// PrinterCode below and a text that says what went wrong.
//
// What a printer takes (the POSIX backend; the others follow it where their
// platform lets them):
//   - page setting 1 (portrait) or 2 (landscape), else RefusedValue;
//   - paper width and height from 1 to 288000 twips (200 inches), else
//     RefusedValue; A4 until set; a size set while a page holds output applies
//     from the next page on;
//   - units 1 twip (the default), 2 point, 5 inch, 6 millimetre, 7 centimetre,
//     else RefusedValue; positions must be finite numbers;
//   - "Draft N cpi" (N from 1 to 99): a monospace face as high as the font
//     size (12 points, a line of 1/6 inch, until a size is set) and as wide as
//     N characters an inch; any other name is matched by the font system,
//     which substitutes the nearest installed font; sizes above 0 and up to
//     2160 points, else RefusedValue;
//   - a new page or a picture is output like a line: it opens the document;
//     ending a document when none is open does nothing; both new page and end
//     document put the position back at (0, 0);
//   - an EmptyPicture draws nothing;
//   - a document still open when its thread ends is finished and printed.
#pragma once

#include "platform/failure.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::printer {

// The closed set of failure codes of the printer service: HRESULTs of the
// interface facility, 0x80040500 + n (clear of the registration codes
// 0x80040200-0x8004020F). The host receives them as the failing method's code.
enum class PrinterCode : uint32_t {
    NoPrinter = 0x80040501u,         // no such printer is installed (any more)
    RefusedValue = 0x80040502u,      // a setting or position the printer cannot take
    FontUnavailable = 0x80040503u,   // a font that cannot be found or loaded
    PictureUnreadable = 0x80040504u, // a picture file missing or not a picture
    OutputFailed = 0x80040505u,      // the document could not be written out
    SpoolerFailed = 0x80040506u,     // the print system refused or lost the job
    DrawingFailed = 0x80040507u,     // the page could not be drawn
};

// Throws platform::Failure with `code` and `text`.
[[noreturn]] void fail(PrinterCode code, std::string text);

// One entry of the printer list.
struct PrinterInfo {
    std::u16string deviceName; // the name the host selects the printer by
    std::string id;            // the backend's own key for the printer
};

// A loaded picture. Backends derive their own kind; an EmptyPicture stands for
// "no picture" and draws nothing.
class Picture {
public:
    virtual ~Picture() = default;
    virtual bool empty() const = 0;
};

class EmptyPicture final : public Picture {
public:
    bool empty() const override { return true; }
};

// Units of measure (the codes hosts pass). Positions and distances are in the
// current unit; the default is the twip, as on the platforms' printer objects.
enum UnitCode : int16_t {
    UnitTwip = 1,
    UnitPoint = 2,
    UnitInch = 5,
    UnitMillimetre = 6,
    UnitCentimetre = 7,
};

// Page settings (the values of the page setting operation): the orientation.
enum PageSettingCode : int16_t {
    PagePortrait = 1,
    PageLandscape = 2,
};

// The current printer: every operation acts on its settings and its document.
class Printer {
public:
    virtual ~Printer() = default;

    virtual void setPageSetting(int16_t value) = 0;
    // Paper size in twips (1/1440 inch) for the pages that follow.
    virtual void setPaperWidth(int32_t twips) = 0;
    virtual void setPaperHeight(int32_t twips) = 0;
    virtual void setUnitOfMeasure(int16_t code) = 0;

    // The point at which the next output begins: x from the left edge, y of the
    // top of the next line from the top edge, in the current unit.
    virtual void setHorizontalPosition(float x) = 0;
    virtual float horizontalPosition() = 0;
    virtual void setVerticalPosition(float y) = 0;
    virtual float verticalPosition() = 0;

    // Draws `text` with its top-left corner at the current position, then moves
    // to horizontal position 0 and one line of the current font down. The first
    // output when no document is open opens one.
    virtual void printLine(const std::u16string &text) = 0;

    virtual void setFontName(const std::u16string &name) = 0;
    virtual void setFontSize(float points) = 0;
    virtual void setFontBold(bool bold) = 0;

    // Ends the current page; output continues at the top of a new one.
    virtual void newPage() = 0;
    // Ends the open document and hands it to the printer.
    virtual void endDocument() = 0;

    // Draws `picture` at its own size with its top-left corner at (x, y).
    virtual void drawPicture(const Picture &picture, float x, float y) = 0;
};

class PrinterService {
public:
    virtual ~PrinterService() = default;

    // Every installed printer, in the platform's order.
    virtual std::vector<PrinterInfo> printers() = 0;
    // Makes `printer` (an entry of printers()) current for this thread.
    virtual void makeCurrent(const PrinterInfo &printer) = 0;
    // The printer last made current on this thread, else the default printer.
    virtual Printer &currentPrinter() = 0;
    // Reads a picture file. Never returns null in the platform backends.
    virtual std::unique_ptr<Picture> loadPicture(const std::u16string &fileName) = 0;
};

// The platform's printer service (one per process; its state is per thread).
PrinterService &systemPrinterService();

} // namespace platform::printer
