// The page model of the printer service: what one printer keeps between the
// host's calls, whatever the backend that draws (cairo pages, GDI, a
// dot-matrix printer's command stream):
//   - the page settings (orientation, paper size) and the page they make;
//   - the unit of measure and the conversions between it and points;
//   - the current position and the line advance of the current font;
//   - the font as the host chose it (name, size, weight, draft pitch);
//   - the page state (document open, page open, pages begun).
// The model checks every value the host gives (platform::Failure with
// PrinterCode::RefusedValue, the model unchanged) and does no I/O: the backend
// draws and measures, then tells the model what happened.
#pragma once

#include "platform/printer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::printer {

inline constexpr double kPointsPerInch = 72.0;
inline constexpr double kTwipsPerPoint = 20.0;
inline constexpr double kMillimetresPerInch = 25.4;
// The paper until the host sets a size: A4, 210 x 297 mm.
inline constexpr double kA4WidthPt = 210.0 / kMillimetresPerInch * kPointsPerInch;
inline constexpr double kA4HeightPt = 297.0 / kMillimetresPerInch * kPointsPerInch;
// The largest paper side, 200 inches (what a PDF page can hold).
inline constexpr int32_t kMaxPaperTwips = 200 * 1440;
// Font sizes run above 0 up to this.
inline constexpr double kMaxFontSizePt = 2160.0;
// Output whose origin is this far from the page's corner is not drawn (the
// backends' device coordinates would not hold it); the position moves all the
// same.
inline constexpr double kFarOffPagePt = 1.0e6;

// The font the host chose; the backend finds the face that stands for it.
struct FontSelection {
    std::u16string name = u"Draft 10cpi";
    double sizePt = 12.0; // the draft line pitch, 1/6 inch
    bool bold = false;
    // Characters per inch of a "Draft N cpi" name, nothing for other names.
    std::optional<int> draftPitch = 10;
};

enum class Axis { Horizontal, Vertical };

class PageModel {
public:
    // ---- page settings ----------------------------------------------------
    // PagePortrait or PageLandscape.
    void setPageSetting(int16_t value);
    bool landscape() const { return orientation_ == PageLandscape; }
    // From 1 to kMaxPaperTwips.
    void setPaperWidth(int32_t twips);
    void setPaperHeight(int32_t twips);
    // The sizes as the host set them; nothing until it sets one.
    std::optional<int32_t> paperWidthTwips() const { return paperWidthTwips_; }
    std::optional<int32_t> paperHeightTwips() const { return paperHeightTwips_; }
    // The page as it is printed, in points: the paper turned by the
    // orientation, A4 for a side the host did not set.
    double pageWidthPt() const;
    double pageHeightPt() const;
    // True once after a page setting was given since the document opened or
    // since the last call; a backend that must apply the settings to its
    // device between pages asks before each page.
    bool takePageSettingsChange();

    // ---- unit of measure --------------------------------------------------
    // One of the UnitCode values; the twip until set.
    void setUnitOfMeasure(int16_t code);
    int16_t unitOfMeasure() const { return unit_; }
    // Points in one `code`, nothing for a code that is not a unit.
    static std::optional<double> pointsPerUnit(int16_t code);
    // `value` in the current unit as points; RefusedValue when it is not a
    // finite number (the text names the axis).
    double toPoints(Axis axis, float value) const;
    // `points` in the current unit.
    float fromPoints(double points) const;

    // ---- position and line advance ----------------------------------------
    // In the current unit: x from the left edge, y of the top of the next line
    // from the top edge.
    void setHorizontalPosition(float x) { xPt_ = toPoints(Axis::Horizontal, x); }
    float horizontalPosition() const { return fromPoints(xPt_); }
    void setVerticalPosition(float y) { yPt_ = toPoints(Axis::Vertical, y); }
    float verticalPosition() const { return fromPoints(yPt_); }
    double xPt() const { return xPt_; }
    double yPt() const { return yPt_; }
    // Back to (0, 0), the top-left corner.
    void home();
    // The line of the current font, as the backend measured it (0 until then).
    void setLineHeight(double points) { lineHeightPt_ = points; }
    double lineHeightPt() const { return lineHeightPt_; }
    // After a line: horizontal position 0, one line height down.
    void advanceLine();
    // Whether output with its origin at (xPt, yPt) is drawn (kFarOffPagePt).
    static bool drawable(double xPt, double yPt);
    bool atDrawablePosition() const { return drawable(xPt_, yPt_); }

    // ---- font -------------------------------------------------------------
    const FontSelection &font() const { return font_; }
    // Any name: which names a printer can use is the backend's to check.
    void setFontName(std::u16string name);
    // Above 0 and up to kMaxFontSizePt.
    void setFontSize(float points);
    void setFontBold(bool bold) { font_.bold = bold; }

    // ---- page state -------------------------------------------------------
    bool documentOpen() const { return documentOpen_; }
    bool pageOpen() const { return pageOpen_; }
    // The pages begun in the open document (the number of the current page
    // while one is open); 0 when no document is open.
    int pageCount() const { return pageCount_; }
    // A new document, no page begun yet; the page settings given until now
    // are the document's own (takePageSettingsChange() is false).
    void openDocument();
    // A new page of the open document.
    void openPage();
    void closePage() { pageOpen_ = false; }
    // No document and no page any more; the position stays as it is.
    void closeDocument();

private:
    static int32_t checkedPaperSide(const char *which, int32_t twips);

    int16_t orientation_ = PagePortrait;
    std::optional<int32_t> paperWidthTwips_;
    std::optional<int32_t> paperHeightTwips_;
    bool pageSettingsChanged_ = false;

    int16_t unit_ = UnitTwip;
    double pointsPerUnit_ = 1.0 / kTwipsPerPoint;
    double xPt_ = 0.0;
    double yPt_ = 0.0;
    double lineHeightPt_ = 0.0;

    FontSelection font_;

    bool documentOpen_ = false;
    bool pageOpen_ = false;
    int pageCount_ = 0;
};

// `picture` as the backend's own kind of picture; RefusedValue for one that
// another printer service loaded.
template <class Own>
const Own &ownPicture(const Picture &picture) {
    const auto *own = dynamic_cast<const Own *>(&picture);
    if (own == nullptr) {
        fail(PrinterCode::RefusedValue, "the picture was not loaded by this printer service");
    }
    return *own;
}

// The part of a Printer that the page model answers alone: the page settings,
// the unit and the position, and the steps every backend takes the same way
// around its own drawing. A backend derives from it, keeps its state in
// model_ and adds the output and the fonts.
class PageModelPrinter : public Printer {
public:
    void setPageSetting(int16_t value) override { model_.setPageSetting(value); }
    void setPaperWidth(int32_t twips) override { model_.setPaperWidth(twips); }
    void setPaperHeight(int32_t twips) override { model_.setPaperHeight(twips); }
    void setUnitOfMeasure(int16_t code) override { model_.setUnitOfMeasure(code); }
    void setHorizontalPosition(float x) override { model_.setHorizontalPosition(x); }
    float horizontalPosition() override { return model_.horizontalPosition(); }
    void setVerticalPosition(float y) override { model_.setVerticalPosition(y); }
    float verticalPosition() override { return model_.verticalPosition(); }

    // Ends the open document, if any, and drops it when that fails: for the
    // end of its thread, when no caller is left to be told.
    void finishQuietly() noexcept {
        try {
            endDocument();
        } catch (...) {
            dropDocument();
        }
    }

protected:
    // Opens the document at the first output and the page before anything
    // is put on it.
    virtual void startPage() = 0;
    // Drops the open document without handing it to the printer.
    virtual void dropDocument() noexcept = 0;

    // Draws a picture the way every backend does: an EmptyPicture draws
    // nothing; the position becomes points (RefusedValue unless finite);
    // `prepare(picture)` gives the backend's own form of it (and throws
    // RefusedValue for a picture another service loaded); the page opens; a
    // picture far off the page is not drawn; else `draw(prepared, xPt, yPt)`.
    template <class Prepare, class Draw>
    void drawPictureWith(const Picture &picture, float x, float y, Prepare &&prepare, Draw &&draw) {
        if (picture.empty()) {
            return;
        }
        const double xPt = model_.toPoints(Axis::Horizontal, x);
        const double yPt = model_.toPoints(Axis::Vertical, y);
        auto &&prepared = prepare(picture);
        startPage();
        if (!PageModel::drawable(xPt, yPt)) {
            return;
        }
        draw(prepared, xPt, yPt);
    }

    PageModel model_;
};

} // namespace platform::printer
