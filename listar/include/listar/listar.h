/**
 * @file
 * @brief Listar: draft documents on an ordinary printer.
 *
 * A Listar object holds only its print cursor (xx, yy, in millimetres); the
 * current printer, its settings and its open document belong to the printer
 * service and are shared by every object on the thread. Each step asks the
 * service for its current printer anew. A failing step throws platform::Failure
 * and ends the method there; what was done before stays done. The Failure's
 * code is one of the printer service's PrinterCode values (platform/printer.h:
 * no printer, a refused value, a font or picture that cannot be used, output,
 * spooler or drawing failures) or FailureCode::Overflow for a position that
 * leaves the range of a 32-bit float; its description says what went wrong.
 * A text or picture file name that holds a NUL character is refused with
 * RefusedValue before anything is printed.
 * Besides these only std::bad_alloc leaves a method.
 *
 * Support log: with the setting `KASIX_LOG=<file>` (read when the object is
 * made) every method call writes one line into that file: the method, its
 * arguments, its result or the printer service's failure code and text, the
 * time taken (kasix/log.h).
 */
#pragma once

#include "platform/printer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace supportlog {
class Log;
}

namespace listar {

/**
 * @brief Prints draft documents (a header block, tables of text rows, a logo)
 * on a printer of the printer service.
 *
 * Positions and distances are 32-bit floats in millimetres from the top-left
 * corner of the printable area, x to the right and y downwards (PostaviPrinter()
 * sets the printer's unit to the millimetre). The usual order: PostaviPrinter(),
 * a font (PostaviFont() or PostaviNeDraftFont()), the blocks and cursor moves in
 * document order, NovaStrana() between pages and ZavrsiPrinter() last; nothing
 * enforces it. Every method that fails throws platform::Failure (see the file's
 * description) and leaves done what it did before.
 */
class Listar {
public:
    /// @brief Makes an object with its cursor at (0, 0); nothing is done to the printer.
    /// @param service the printer service to print through; not owned, must
    ///     outlive the object.
    explicit Listar(platform::printer::PrinterService &service);
    /// @brief Releases the object; an open document stays open.
    ~Listar();
    Listar(const Listar &) = delete;            ///< Not copyable.
    Listar &operator=(const Listar &) = delete; ///< Not copyable.

    /// @brief Horizontal cursor, millimetres: only ever reset to 0 by the
    /// component (NovaStrana(), PecatiZaglavie()), never read by it; a plain
    /// read/write value for the host.
    float xx = 0.0f;
    /// @brief Vertical cursor, millimetres: the y of the next table title or
    /// row (PecatiNaslTablica(), PecatiRed()). Set by PostaviY() and
    /// DodajProred(), reset by NovaStrana() and PecatiZaglavie(), moved down
    /// after each text block; a plain read/write value for the host.
    float yy = 0.0f;

    /**
     * @brief Selects and sets up the printer, then opens the document.
     *
     * Makes current the first installed printer whose name equals
     * @p KojPrinter exactly (case-sensitive, untrimmed); when none does, the
     * current printer stays and no failure is raised. Then sets portrait pages,
     * the paper width and height, the millimetre as unit, and prints one empty
     * line (which opens the document). #xx and #yy are not changed.
     * @param KojPrinter the printer's device name.
     * @param KojaVisina paper height in twips (1/1440 inch, 1 to 288000); -1
     *     leaves it as it is.
     * @param KojaSirina paper width in twips, likewise; set before the height.
     * @throws platform::Failure PrinterCode::NoPrinter when no printer is
     *     installed, RefusedValue for a paper size the printer cannot take.
     */
    void PostaviPrinter(const std::u16string &KojPrinter, int16_t KojaVisina, int16_t KojaSirina);
    /**
     * @brief Adds space before the next table title or row: #yy becomes the
     * printer's vertical position plus @p VisPror. The printer is not moved.
     * @param VisPror the space in millimetres; negative moves up; 0 (or NaN)
     *     does nothing.
     * @throws platform::Failure FailureCode::Overflow when the sum leaves the
     *     range of a float (#yy then holds the infinite result).
     */
    void DodajProred(float VisPror);
    /// @brief Prints one empty line at the printer's position (not at #yy),
    /// then copies the printer's vertical position into #yy.
    /// @throws platform::Failure a printer-service code.
    void SkokniRed();
    /// @brief Ends the page; output continues on a new one. Sets #xx and #yy to 0.
    /// @throws platform::Failure a printer-service code.
    void NovaStrana();
    /**
     * @brief Prints one line of text at a position; #xx and #yy are not changed.
     * @param x left edge of the text, millimetres.
     * @param y top of the text, millimetres.
     * @param sText the text, in the current font.
     * @throws platform::Failure RefusedValue for a position that is not finite
     *     or a text holding a NUL character, or another printer-service code.
     */
    void PecXY0(float x, float y, const std::u16string &sText);
    /// @brief Sets #yy; the printer is not touched. Cannot fail.
    /// @param y the new vertical cursor, millimetres.
    void PostaviY(float y);
    /**
     * @brief Ends the document and hands it to the printer; #xx and #yy are not
     * changed. The next output opens a new document.
     * @param x not read.
     * @param sVkIznos not read and not changed.
     * @throws platform::Failure OutputFailed or SpoolerFailed when the document
     *     cannot be written or printed.
     */
    void ZavrsiPrinter(float x, std::u16string &sVkIznos);
    /// @brief Reads the printer's horizontal position (not #xx).
    /// @param xPos receives the position in millimetres; written on success only.
    /// @throws platform::Failure a printer-service code.
    void PozicijaPoX(float &xPos);
    /// @brief Reads the printer's vertical position (not #yy).
    /// @param yPos receives the position in millimetres; written on success only.
    /// @throws platform::Failure a printer-service code.
    void PozicijaPoY(float &yPos);

    /**
     * @brief Selects one of the printer's resident draft fonts by keyword; the
     * font size is left as it is.
     *
     * "Ogromni" Draft 8cpi, "OgrBold" Draft 8cpi bold, "Zdebeleni" Draft 10cpi
     * bold, "Elt" Draft 12cpi, "EltBold" Draft 12cpi bold, "Cond15" Draft
     * 15cpi, "Condensed" Draft 17cpi, "Cond20" Draft 20cpi; "CondProba" changes
     * no font and prints the line "/(s17.00H" as plain text (#yy not changed);
     * every other text, the empty one included, Draft 10cpi without bold.
     * Keywords compare exactly (case-sensitive, untrimmed).
     * @param KojFont the keyword.
     * @throws platform::Failure FontUnavailable, or another printer-service code.
     */
    void PostaviFont(const std::u16string &KojFont);
    /**
     * @brief Selects any font by name and size; bold stays as it is.
     * @param ImeNaFont the font's name, matched by the font system (the nearest
     *     installed font substitutes for a missing one).
     * @param GolFont the size in points, 1 to 2160.
     * @throws platform::Failure RefusedValue for a size outside that range,
     *     FontUnavailable for a font that cannot be loaded.
     */
    void PostaviNeDraftFont(const std::u16string &ImeNaFont, int16_t GolFont);

    /**
     * @brief Prints the header block: three lines at @p x, their tops at @p y,
     * @p y + @p VertOff and @p y + 2 @p VertOff, then one empty line.
     *
     * Sets #xx and #yy to 0 first; afterwards #yy is the printer's vertical
     * position (the line below the empty line).
     * @param x left edge of the lines, millimetres.
     * @param y top of the first line, millimetres; the previous #yy is ignored.
     * @param VertOff the lines' pitch, millimetres (they overlap when it is
     *     smaller than a line of the current font).
     * @param sIme the first line (the name).
     * @param sAdresa the second line (the address).
     * @param sMesto the third line (the place).
     * @throws platform::Failure FailureCode::Overflow when a line's y leaves
     *     the range of a float, or a printer-service code.
     */
    void PecatiZaglavie(float x, float y, float VertOff, const std::u16string &sIme,
                        const std::u16string &sAdresa, const std::u16string &sMesto);
    /**
     * @brief Prints a table title at (@p x, #yy) and, on the next line from the
     * left edge, an underline of 60 underscores; #yy moves down two lines.
     * @param x left edge of the title, millimetres.
     * @param sText the title.
     * @throws platform::Failure a printer-service code.
     */
    void PecatiNaslTablica(float x, const std::u16string &sText);
    /**
     * @brief Prints one table or text row at (@p x, #yy); #yy moves down one line.
     * @param x left edge of the row, millimetres.
     * @param sText the row; only read.
     * @throws platform::Failure a printer-service code.
     */
    void PecatiRed(float x, const std::u16string &sText);
    /**
     * @brief Draws a picture at its own size with its top-left corner at
     * (@p x, @p y); the cursor is neither read nor moved.
     * @param ImeNaLogo the picture file's name (PNG, JPEG, BMP and the other
     *     formats the picture loader reads).
     * @param x left edge, millimetres.
     * @param y top edge, millimetres.
     * @throws platform::Failure PictureUnreadable for a file that is missing,
     *     not a regular file or not a picture, or a picture larger than the
     *     printer service takes (nothing is drawn); RefusedValue for a name
     *     holding a NUL character; or another printer-service code.
     */
    void PecatiLogo(const std::u16string &ImeNaLogo, float x, float y);

private:
    platform::printer::Printer &printer() { return service_.currentPrinter(); }
    // Runs one method's body through the log (defined in listar.cpp).
    template <typename Arguments, typename Body, typename Results>
    void call(const char *method, Arguments &&arguments, Body &&body, Results &&results);

    platform::printer::PrinterService &service_;
    std::unique_ptr<supportlog::Log> log_; // null when KASIX_LOG is not set
    int depth_ = 0;                        // calls in progress, when logging
};

} // namespace listar
