/*
 * Holds what a printer needs to know before it draws: orientation, paper sides, unit of measure,
 * position, font, and whether a document and a page are open. Callers give positions in the unit
 * they chose, toPoints turns them into points, and everything stored here is in points or twips.
 * The setters that check a value do so before they store it, so a refused value leaves the earlier
 * setting in force. A change of page settings only raises a flag, which the printer collects with
 * takePageSettingsChange when it is about to start a page.
 */
#include "platform/page_model.h"

#include "platform/printer_text.h"

#include <cmath>

namespace platform::printer {

void PageModel::setPageSetting(int16_t value) {
    if (value != PagePortrait && value != PageLandscape) {
        fail(PrinterCode::RefusedValue, "the printer takes the page setting 1 (portrait) or 2 "
                                        "(landscape), not " +
                                            std::to_string(value));
    }
    orientation_ = value;
    pageSettingsChanged_ = true;
}

// Both limits are inclusive, and zero is refused, so a side that has been set is positive. The
// argument which only completes the message.
int32_t PageModel::checkedPaperSide(const char *which, int32_t twips) {
    if (twips <= 0 || twips > kMaxPaperTwips) {
        fail(PrinterCode::RefusedValue, std::string("the printer takes a paper ") + which +
                                            " from 1 to 288000 twips (200 inches), not " +
                                            std::to_string(twips));
    }
    return twips;
}

void PageModel::setPaperWidth(int32_t twips) {
    paperWidthTwips_ = checkedPaperSide("width", twips);
    pageSettingsChanged_ = true;
}

void PageModel::setPaperHeight(int32_t twips) {
    paperHeightTwips_ = checkedPaperSide("height", twips);
    pageSettingsChanged_ = true;
}

// Paper sides are stored as for portrait and swapped here for landscape: 12240 by 15840 twips is
// 612 pt wide in portrait and 792 pt wide in landscape. A side that was not set falls back to A4
// on its own, even if the other one was given.
double PageModel::pageWidthPt() const {
    const auto side = landscape() ? paperHeightTwips_ : paperWidthTwips_;
    return side ? *side / kTwipsPerPoint : (landscape() ? kA4HeightPt : kA4WidthPt);
}

double PageModel::pageHeightPt() const {
    const auto side = landscape() ? paperWidthTwips_ : paperHeightTwips_;
    return side ? *side / kTwipsPerPoint : (landscape() ? kA4WidthPt : kA4HeightPt);
}

// Reading clears the flag, so the caller that gets true must apply the settings; the next call
// returns false until another setter runs.
bool PageModel::takePageSettingsChange() {
    const bool changed = pageSettingsChanged_;
    pageSettingsChanged_ = false;
    return changed;
}

std::optional<double> PageModel::pointsPerUnit(int16_t code) {
    switch (code) {
    case UnitTwip:
        return 1.0 / kTwipsPerPoint;
    case UnitPoint:
        return 1.0;
    case UnitInch:
        return kPointsPerInch;
    case UnitMillimetre:
        return kPointsPerInch / kMillimetresPerInch;
    case UnitCentimetre:
        return 10.0 * kPointsPerInch / kMillimetresPerInch;
    default:
        return std::nullopt;
    }
}

void PageModel::setUnitOfMeasure(int16_t code) {
    const auto factor = pointsPerUnit(code);
    if (!factor) {
        fail(PrinterCode::RefusedValue,
             "the printer takes the units of measure 1 (twip), 2 (point), 5 (inch), 6 "
             "(millimetre) and 7 (centimetre), not " +
                 std::to_string(code));
    }
    // The position is kept in points, so a new unit does not move it; it only changes how later
    // values are converted.
    unit_ = code;
    pointsPerUnit_ = *factor;
}

double PageModel::toPoints(Axis axis, float value) const {
    if (!std::isfinite(value)) {
        fail(PrinterCode::RefusedValue, std::string("the ") +
                                            (axis == Axis::Horizontal ? "horizontal" : "vertical") +
                                            " position must be a finite number");
    }
    return static_cast<double>(value) * pointsPerUnit_;
}

float PageModel::fromPoints(double points) const {
    return static_cast<float>(points / pointsPerUnit_);
}

void PageModel::home() {
    xPt_ = 0.0;
    yPt_ = 0.0;
}

void PageModel::advanceLine() {
    xPt_ = 0.0;
    yPt_ += lineHeightPt_;
}

// Both limits are strict and a NaN fails the comparisons, so it is not drawable. Positions a
// little off the page, negative ones included, still pass.
bool PageModel::drawable(double xPt, double yPt) {
    return std::fabs(xPt) < kFarOffPagePt && std::fabs(yPt) < kFarOffPagePt;
}

void PageModel::setFontName(std::u16string name) {
    // The pitch has to be read before the name is moved from.
    font_.draftPitch = draftPitch(name);
    font_.name = std::move(name);
}

void PageModel::setFontSize(float points) {
    // The test for a finite number is needed because a NaN would pass both range comparisons.
    if (!std::isfinite(points) || points <= 0.0f || points > kMaxFontSizePt) {
        fail(PrinterCode::RefusedValue, "the printer takes font sizes above 0 and up to 2160 "
                                        "points, not " +
                                            std::to_string(points));
    }
    font_.sizePt = points;
}

void PageModel::openDocument() {
    documentOpen_ = true;
    pageOpen_ = false;
    pageCount_ = 0;
    // The GDI printer builds its device context from the current settings just before this call,
    // so the first page needs no reset for them.
    pageSettingsChanged_ = false;
}

void PageModel::openPage() {
    pageOpen_ = true;
    ++pageCount_;
}

void PageModel::closeDocument() {
    documentOpen_ = false;
    pageOpen_ = false;
    pageCount_ = 0;
}

} // namespace platform::printer
