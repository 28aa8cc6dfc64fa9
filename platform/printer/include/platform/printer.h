/**
 * @file
 * @brief The printer service: the system's printers, the current printer with its page settings,
 * its position and font, line output, pages and documents, pictures.
 *
 * The interface is the same on every platform; each platform has one backend
 * (POSIX: cairo pages, CUPS destinations and a built-in PDF printer, gdk-pixbuf
 * pictures). The current printer and its open document belong to the calling
 * thread: every user of the service on one thread shares them.
 *
 * Every operation that fails throws platform::Failure with one of the codes of
 * PrinterCode below and a text that says what went wrong.
 *
 * What a printer takes (the POSIX backend; the others follow it where their
 * platform lets them):
 *   - page setting 1 (portrait) or 2 (landscape), else RefusedValue;
 *   - paper width and height from 1 to 288000 twips (200 inches), else
 *     RefusedValue; A4 until set; a size set while a page holds output applies
 *     from the next page on;
 *   - units 1 twip (the default), 2 point, 5 inch, 6 millimetre, 7 centimetre,
 *     else RefusedValue; positions must be finite numbers;
 *   - "Draft N cpi" (N from 1 to 99): a monospace face as high as the font
 *     size (12 points, a line of 1/6 inch, until a size is set) and as wide as
 *     N characters an inch; any other name is matched by the font system,
 *     which substitutes the nearest installed font; sizes above 0 and up to
 *     2160 points, else RefusedValue;
 *   - a new page or a picture is output like a line: it opens the document;
 *     ending a document when none is open does nothing; both new page and end
 *     document put the position back at (0, 0);
 *   - pictures are read from regular files only (a FIFO, a device or a
 *     folder is PictureUnreadable, without waiting for it), at most
 *     kMaxPictureFileBytes of them and no further than the end of the picture
 *     where the format marks it (JPEG, PNG); the size the file declares is
 *     read before the picture is decoded, and one above kMaxPictureSide
 *     pixels a side or kMaxPicturePixels in all is PictureUnreadable;
 *   - an EmptyPicture draws nothing;
 *   - a document still open when its thread ends is finished and printed.
 */
#pragma once

#include "platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::printer {

/// @brief The closed set of failure codes of the printer service.
///
/// HRESULTs of the interface facility, 0x80040500 + n (clear of the
/// registration codes 0x80040200-0x8004020F). The host receives them as the
/// failing method's code.
enum class PrinterCode : uint32_t {
    NoPrinter = 0x80040501u,         ///< No such printer is installed (any more).
    RefusedValue = 0x80040502u,      ///< A setting or position the printer cannot take.
    FontUnavailable = 0x80040503u,   ///< A font that cannot be found or loaded.
    PictureUnreadable = 0x80040504u, ///< A picture file missing or not a picture.
    OutputFailed = 0x80040505u,      ///< The document could not be written out.
    SpoolerFailed = 0x80040506u,     ///< The print system refused or lost the job.
    DrawingFailed = 0x80040507u,     ///< The page could not be drawn.
};

/// @brief The largest picture the service takes, in pixels a side: a side of
/// a 22-inch form (the longest a dot-matrix printer feeds) at more than 400 dpi.
inline constexpr int64_t kMaxPictureSide = 10000;
/// @brief The most pixels a picture may have in all, 4096 x 4096: more than a
/// whole A4 page at 400 dpi (3307 x 4677), far more than any printed logo,
/// and at most about 150 MB while it is decoded and drawn.
inline constexpr int64_t kMaxPicturePixels = int64_t{4096} * 4096;
/// @brief The most bytes read of a picture file, 64 MiB: the largest
/// picture the service takes as uncompressed 32-bit pixels.
inline constexpr size_t kMaxPictureFileBytes = size_t{64} << 20;

/// @brief Throws platform::Failure with @p code and @p text.
/// @param code the failure code.
/// @param text what went wrong, UTF-8, in English.
[[noreturn]] void fail(PrinterCode code, std::string text);

/// @brief One entry of the printer list.
struct PrinterInfo {
    std::u16string deviceName; ///< The name the host selects the printer by.
    std::string id;            ///< The backend's own key for the printer.
};

/// @brief A loaded picture. Backends derive their own kind; an EmptyPicture
/// stands for "no picture" and draws nothing.
class Picture {
public:
    /// @brief Destroys the picture.
    virtual ~Picture() = default;
    /// @brief Whether the picture stands for "no picture".
    /// @return true for an EmptyPicture, which draws nothing.
    virtual bool empty() const = 0;
};

/// @brief "No picture": drawing it draws nothing.
class EmptyPicture final : public Picture {
public:
    /// @brief Always empty.
    /// @return true.
    bool empty() const override { return true; }
};

/// @brief Units of measure (the codes hosts pass to
/// Printer::setUnitOfMeasure()). Positions and distances are in the current
/// unit; the default is the twip, as on the platforms' printer objects.
enum UnitCode : int16_t {
    UnitTwip = 1,       ///< 1/1440 inch (the default).
    UnitPoint = 2,      ///< 1/72 inch.
    UnitInch = 5,       ///< The inch.
    UnitMillimetre = 6, ///< The millimetre.
    UnitCentimetre = 7, ///< The centimetre.
};

/// @brief Page settings (the values of Printer::setPageSetting()): the orientation.
enum PageSettingCode : int16_t {
    PagePortrait = 1,  ///< Portrait pages.
    PageLandscape = 2, ///< Landscape pages.
};

/// @brief The current printer: every operation acts on its settings and its
/// document. Every operation that fails throws platform::Failure with a
/// PrinterCode.
class Printer {
public:
    /// @brief Destroys the printer object (the service owns it).
    virtual ~Printer() = default;

    /// @brief Sets the page orientation.
    /// @param value PagePortrait (1) or PageLandscape (2); else RefusedValue.
    virtual void setPageSetting(int16_t value) = 0;
    /// @brief Sets the paper width for the pages that follow (A4 until set; a
    /// page that already holds output keeps its size).
    /// @param twips 1/1440 inch, 1 to 288000 (200 inches); else RefusedValue.
    virtual void setPaperWidth(int32_t twips) = 0;
    /// @brief Sets the paper height for the pages that follow, as setPaperWidth().
    /// @param twips 1/1440 inch, 1 to 288000 (200 inches); else RefusedValue.
    virtual void setPaperHeight(int32_t twips) = 0;
    /// @brief Sets the unit of all later positions and distances.
    /// @param code a UnitCode; any other value is RefusedValue.
    virtual void setUnitOfMeasure(int16_t code) = 0;

    /// @brief Sets the x at which the next output begins, from the left edge.
    /// @param x in the current unit; must be finite, else RefusedValue.
    virtual void setHorizontalPosition(float x) = 0;
    /// @brief The x at which the next output begins.
    /// @return in the current unit, from the left edge.
    virtual float horizontalPosition() = 0;
    /// @brief Sets the y of the top of the next line, from the top edge.
    /// @param y in the current unit; must be finite, else RefusedValue.
    virtual void setVerticalPosition(float y) = 0;
    /// @brief The y of the top of the next line.
    /// @return in the current unit, from the top edge.
    virtual float verticalPosition() = 0;

    /// @brief Draws @p text with its top-left corner at the current position,
    /// then moves to horizontal position 0 and one line of the current font
    /// down. The first output when no document is open opens one.
    /// @param text the line, in the current font.
    virtual void printLine(const std::u16string &text) = 0;

    /// @brief Selects a font by name.
    /// @param name "Draft N cpi" (N 1 to 99: a monospace face N characters an
    ///     inch wide and as high as the font size) or any name, which the font
    ///     system matches to the nearest installed font; FontUnavailable when
    ///     none can be loaded.
    virtual void setFontName(const std::u16string &name) = 0;
    /// @brief Sets the font size (12 points, a line of 1/6 inch, until set).
    /// @param points above 0 and up to 2160; else RefusedValue.
    virtual void setFontSize(float points) = 0;
    /// @brief Sets or clears bold for the current font.
    /// @param bold true for bold.
    virtual void setFontBold(bool bold) = 0;

    /// @brief Ends the current page; output continues at the top of a new one,
    /// at position (0, 0). Opens the document when none is open, as output does.
    virtual void newPage() = 0;
    /// @brief Ends the open document and hands it to the printer; the position
    /// goes back to (0, 0). Does nothing when no document is open.
    virtual void endDocument() = 0;

    /// @brief Draws @p picture at its own size with its top-left corner at
    /// (@p x, @p y); opens the document when none is open. An EmptyPicture
    /// draws nothing.
    /// @param picture a picture from PrinterService::loadPicture().
    /// @param x left edge, in the current unit.
    /// @param y top edge, in the current unit.
    virtual void drawPicture(const Picture &picture, float x, float y) = 0;
};

/// @brief The system's printers and the current printer of each thread.
class PrinterService {
public:
    /// @brief Destroys the service.
    virtual ~PrinterService() = default;

    /// @brief Every installed printer.
    /// @return the printers in the platform's order.
    virtual std::vector<PrinterInfo> printers() = 0;
    /// @brief Makes a printer current for this thread.
    /// @param printer an entry of printers(); NoPrinter when it is gone.
    virtual void makeCurrent(const PrinterInfo &printer) = 0;
    /// @brief The printer that operations act on.
    /// @return the printer last made current on this thread, else the default
    ///     printer; NoPrinter when there is none.
    virtual Printer &currentPrinter() = 0;
    /// @brief Reads a picture file.
    /// @param fileName the file's name.
    /// @return the picture; never null in the platform backends.
    ///     PictureUnreadable when the file is missing or not a picture.
    virtual std::unique_ptr<Picture> loadPicture(const std::u16string &fileName) = 0;
};

/// @brief The platform's printer service.
/// @return the one service of the process; its state is per thread.
PrinterService &systemPrinterService();

} // namespace platform::printer
