/*
 * Turns document steps into calls on the printer service's current printer, keeping a vertical
 * cursor, yy, between them. Table titles and rows print at yy and then reload it from the printer,
 * so each block starts where the last one ended. PecXY0 is the shared primitive: it positions and
 * prints but leaves xx and yy alone.
 */
#include "listar/listar.h"

#include "listar/font_table.h"

#include <cmath>
#include <memory>

namespace listar {

namespace {

using platform::Failure;
using platform::FailureCode;

// The table title's underline: 60 underscores in the current font.
const std::u16string kUnderline(60, u'_');

// The page setting the printer gets first (portrait), the unit code of the
// millimetre, and the paper size that means "leave the size as it is".
constexpr int16_t kPageSetting = 1;
constexpr int16_t kUnitMillimetre = 6;
constexpr int16_t kSizeUnchanged = -1;

[[noreturn]] void overflow(const char *what) {
    throw Failure(FailureCode::Overflow,
                  std::string("Overflow: ") + what + " leaves the range of a 32-bit float");
}

} // namespace

// An unknown name is no error: the current printer stays and still receives the settings below.
// makeCurrent has to come first, because each printer() call fetches the current printer anew.
void Listar::PostaviPrinter(const std::u16string &KojPrinter, int16_t KojaVisina,
                            int16_t KojaSirina) {
    for (const auto &candidate : service_.printers()) {
        if (candidate.deviceName == KojPrinter) {
            service_.makeCurrent(candidate);
            break;
        }
    }
    printer().setPageSetting(kPageSetting);
    if (KojaSirina != kSizeUnchanged) {
        printer().setPaperWidth(static_cast<int32_t>(KojaSirina));
    }
    if (KojaVisina != kSizeUnchanged) {
        printer().setPaperHeight(static_cast<int32_t>(KojaVisina));
    }
    printer().setUnitOfMeasure(kUnitMillimetre);
    printer().printLine(u"");
}

void Listar::PecXY0(float x, float y, const std::u16string &sText) {
    printer().setHorizontalPosition(x);
    printer().setVerticalPosition(y);
    printer().printLine(sText);
}

// The space is added to the printer's position, not to yy: with the printer at 50 and yy at 48,
// adding 5 gives yy 55. Nothing is printed, and zero or NaN leaves yy as it was.
void Listar::DodajProred(float VisPror) {
    if (VisPror == 0.0f || std::isnan(VisPror)) {
        return;
    }
    const float sum = printer().verticalPosition() + VisPror;
    // Stored before the check, so yy is already infinite when the overflow is thrown.
    yy = sum;
    if (std::isinf(sum)) {
        overflow("the cursor after the extra space");
    }
}

void Listar::SkokniRed() {
    printer().printLine(u"");
    yy = printer().verticalPosition();
}

void Listar::NovaStrana() {
    printer().newPage();
    xx = 0.0f;
    yy = 0.0f;
}

void Listar::PostaviY(float y) {
    yy = y;
}

void Listar::ZavrsiPrinter(float /*x*/, std::u16string & /*sVkIznos*/) {
    printer().endDocument();
}

void Listar::PozicijaPoX(float &xPos) {
    xPos = printer().horizontalPosition();
}

void Listar::PozicijaPoY(float &yPos) {
    yPos = printer().verticalPosition();
}

void Listar::PostaviFont(const std::u16string &KojFont) {
    const FontRow &row = findFontRow(KojFont);
    // The probe row has no font name, so it must return before the font is set.
    if (row.printsProbe) {
        printer().printLine(std::u16string(kProbeLine));
        return;
    }
    printer().setFontName(std::u16string(row.fontName));
    printer().setFontBold(row.bold);
}

void Listar::PostaviNeDraftFont(const std::u16string &ImeNaFont, int16_t GolFont) {
    printer().setFontName(ImeNaFont);
    printer().setFontSize(static_cast<float>(GolFont));
}

void Listar::PecatiZaglavie(float x, float y, float VertOff, const std::u16string &sIme,
                            const std::u16string &sAdresa, const std::u16string &sMesto) {
    // Cleared first, so a header that fails midway leaves the cursor at zero. The lines go to y, y
    // + VertOff and y + 2 * VertOff, for example 20, 25 and 30.
    xx = 0.0f;
    yy = 0.0f;
    PecXY0(x, y, sIme);
    y = y + VertOff;
    if (std::isinf(y)) {
        overflow("the header's second line");
    }
    PecXY0(x, y, sAdresa);
    y = y + VertOff;
    if (std::isinf(y)) {
        overflow("the header's third line");
    }
    PecXY0(x, y, sMesto);
    printer().printLine(u"");
    yy = printer().verticalPosition();
}

void Listar::PecatiNaslTablica(float x, const std::u16string &sText) {
    PecXY0(x, yy, sText);
    // Printed without a position of its own, so it lands wherever the title left the printer.
    printer().printLine(kUnderline);
    yy = printer().verticalPosition();
}

void Listar::PecatiRed(float x, const std::u16string &sText) {
    PecXY0(x, yy, sText);
    yy = printer().verticalPosition();
}

void Listar::PecatiLogo(const std::u16string &ImeNaLogo, float x, float y) {
    std::unique_ptr<platform::printer::Picture> picture = service_.loadPicture(ImeNaLogo);
    // A null result is replaced, since drawPicture takes a reference and needs an object.
    if (!picture) {
        picture = std::make_unique<platform::printer::EmptyPicture>();
    }
    printer().drawPicture(*picture, x, y);
}

} // namespace listar
