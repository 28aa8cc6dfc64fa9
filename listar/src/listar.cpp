/*
 * Prints forms on the current printer: headers, table titles, rows and pictures at given
 * positions. The printing methods wrap their work in call(), which passes the log, the nesting
 * depth and three callbacks (arguments, body, results) to supportlog::call. Two positions exist
 * side by side: the printer's own, and the member yy, where the next row or table title will go.
 * Row and title printing start at yy, print through PecXY0 and then copy the printer's vertical
 * position back into yy. PecXY0 itself leaves yy alone, so code that mixes the two must keep yy in
 * step.
 */
#include "listar/listar.h"

#include "listar/font_table.h"
#include "supportlog/log.h"

#include <cmath>
#include <memory>

namespace listar {

namespace {

using supportlog::Line;

// No arguments, or no result, worth writing.
void none(Line &) {}
void done(Line &line) {
    line.word("-> done");
}

using platform::Failure;
using platform::FailureCode;

// The table title's underline: 60 underscores in the current font.
const std::u16string kUnderline(60, u'_');

// The page setting the printer gets first (portrait), the unit code of the
// millimetre, and the paper size that means "leave the size as it is".
constexpr int16_t kPageSetting = 1;
constexpr int16_t kUnitMillimetre = 6;
constexpr int16_t kSizeUnchanged = -1;

// A text or file name holding a NUL character is refused whole, before
// anything is printed: the printer's own interfaces end a text at a NUL, so
// what follows would be lost without a word.
void refuseNul(const std::u16string &text, const char *what) {
    // The position counts from 0: a text of A, B, NUL, C is reported at position 2.
    const size_t at = text.find(u'\0');
    if (at != std::u16string::npos) {
        platform::printer::fail(platform::printer::PrinterCode::RefusedValue,
                                std::string(what) + " holds a NUL character (at position " +
                                    std::to_string(at) + "), which cannot be printed");
    }
}

// Adding floats does not throw in C++; a sum that is too large becomes infinity. Callers therefore
// test with isinf and come here.
[[noreturn]] void overflow(const char *what) {
    throw Failure(FailureCode::Overflow,
                  std::string("Overflow: ") + what + " leaves the range of a 32-bit float");
}

} // namespace

Listar::Listar(platform::printer::PrinterService &service) : service_(service) {
    // Without a configured sink log_ stays null, and call() passes that null pointer on.
    if (auto sink = supportlog::openConfigured()) {
        log_ = std::make_unique<supportlog::Log>(std::move(sink), supportlog::objectName("Listar"));
    }
}

// Defined here, where supportlog/log.h is included, so that Log is a complete type when log_
// deletes it.
Listar::~Listar() = default;

// The callbacks capture the caller's locals by reference, so they must not be kept after this
// returns. Result writers read members such as yy and need to run after the body to show the new
// value.
template <typename Arguments, typename Body, typename Results>
void Listar::call(const char *method, Arguments &&arguments, Body &&body, Results &&results) {
    supportlog::call(log_.get(), depth_, method, arguments, body, results);
}

void Listar::PostaviPrinter(const std::u16string &KojPrinter, int16_t KojaVisina,
                            int16_t KojaSirina) {
    call(
        "PostaviPrinter",
        [&](Line &l) {
            l.text("KojPrinter", KojPrinter)
                .number("KojaVisina", int64_t{KojaVisina})
                .number("KojaSirina", int64_t{KojaSirina});
        },
        [&] {
            // The name must match exactly, and the first match wins. With no match the current
            // printer stays, and the settings below go to it.
            for (const auto &candidate : service_.printers()) {
                if (candidate.deviceName == KojPrinter) {
                    service_.makeCurrent(candidate);
                    break;
                }
            }
            printer().setPageSetting(kPageSetting);
            // Width and height are tested separately, so one can be -1 while the other is set. A 0
            // is passed on as a size.
            if (KojaSirina != kSizeUnchanged) {
                printer().setPaperWidth(static_cast<int32_t>(KojaSirina));
            }
            if (KojaVisina != kSizeUnchanged) {
                printer().setPaperHeight(static_cast<int32_t>(KojaVisina));
            }
            printer().setUnitOfMeasure(kUnitMillimetre);
            printer().printLine(u"");
        },
        done);
}

void Listar::PecXY0(float x, float y, const std::u16string &sText) {
    call(
        "PecXY0", [&](Line &l) { l.number("x", x).number("y", y).text("sText", sText); },
        [&] {
            // Checked before the position is set, so a refused text leaves the printer where it
            // was.
            refuseNul(sText, "the text");
            printer().setHorizontalPosition(x);
            printer().setVerticalPosition(y);
            printer().printLine(sText);
        },
        done);
}

void Listar::DodajProred(float VisPror) {
    call(
        "DodajProred", [&](Line &l) { l.number("VisPror", VisPror); },
        [&] {
            if (VisPror == 0.0f || std::isnan(VisPror)) {
                return;
            }
            // Counts from the printer's position, not from yy: at 40 with VisPror 5, yy becomes
            // 45. The printer does not move; the next row or title uses the new yy. Zero and NaN
            // leave yy as it is.
            const float sum = printer().verticalPosition() + VisPror;
            yy = sum;
            if (std::isinf(sum)) {
                overflow("the cursor after the extra space");
            }
        },
        [&](Line &l) { l.word("->").number("yy", yy); });
}

void Listar::SkokniRed() {
    call(
        "SkokniRed", none,
        [&] {
            printer().printLine(u"");
            yy = printer().verticalPosition();
        },
        [&](Line &l) { l.word("->").number("yy", yy); });
}

void Listar::NovaStrana() {
    call(
        "NovaStrana", none,
        [&] {
            printer().newPage();
            xx = 0.0f;
            // The next row or title then starts at the top of the new page.
            yy = 0.0f;
        },
        done);
}

// Stores the position for the next row or title without moving the printer. SkokniRed, or
// DodajProred with a nonzero amount, called before that row replaces it with a value based on the
// printer's position.
void Listar::PostaviY(float y) {
    call(
        "PostaviY", [&](Line &l) { l.number("y", y); }, [&] { yy = y; }, done);
}

void Listar::ZavrsiPrinter(float x, std::u16string &sVkIznos) {
    call(
        "ZavrsiPrinter", [&](Line &l) { l.number("x", x).text("sVkIznos", sVkIznos); },
        [&] { printer().endDocument(); }, done);
}

void Listar::PozicijaPoX(float &xPos) {
    call(
        "PozicijaPoX", none, [&] { xPos = printer().horizontalPosition(); },
        [&](Line &l) { l.word("->").number("xPos", xPos); });
}

// Reads the printer, not yy. After PostaviY(50) it still gives the old position until something is
// printed there.
void Listar::PozicijaPoY(float &yPos) {
    call(
        "PozicijaPoY", none, [&] { yPos = printer().verticalPosition(); },
        [&](Line &l) { l.word("->").number("yPos", yPos); });
}

void Listar::PostaviFont(const std::u16string &KojFont) {
    call(
        "PostaviFont", [&](Line &l) { l.text("KojFont", KojFont); },
        [&] {
            const FontRow &row = findFontRow(KojFont);
            // A probe row prints its line and changes neither the font nor yy.
            if (row.printsProbe) {
                printer().printLine(std::u16string(kProbeLine));
                return;
            }
            printer().setFontName(std::u16string(row.fontName));
            printer().setFontBold(row.bold);
        },
        done);
}

void Listar::PostaviNeDraftFont(const std::u16string &ImeNaFont, int16_t GolFont) {
    call(
        "PostaviNeDraftFont",
        [&](Line &l) { l.text("ImeNaFont", ImeNaFont).number("GolFont", int64_t{GolFont}); },
        [&] {
            // Boldness is not touched, so the setting from an earlier PostaviFont is not reset
            // here.
            printer().setFontName(ImeNaFont);
            printer().setFontSize(static_cast<float>(GolFont));
        },
        done);
}

void Listar::PecatiZaglavie(float x, float y, float VertOff, const std::u16string &sIme,
                            const std::u16string &sAdresa, const std::u16string &sMesto) {
    call(
        "PecatiZaglavie",
        [&](Line &l) {
            l.number("x", x).number("y", y).number("VertOff", VertOff);
            l.text("sIme", sIme).text("sAdresa", sAdresa).text("sMesto", sMesto);
        },
        [&] {
            // All three texts are checked before the first is printed, so a NUL in the last one
            // cannot leave half a header on the page.
            refuseNul(sIme, "the header's first line");
            refuseNul(sAdresa, "the header's second line");
            refuseNul(sMesto, "the header's third line");
            xx = 0.0f;
            // If a later step fails, yy stays 0, because it gets its final value only at the end.
            yy = 0.0f;
            float at = y;
            PecXY0(x, at, sIme);
            // With y 10 and VertOff 5 the lines go to 10, 15 and 20. Each sum is tested just
            // before use, so an overflow comes after the earlier lines have been printed.
            at = at + VertOff;
            if (std::isinf(at)) {
                overflow("the header's second line");
            }
            PecXY0(x, at, sAdresa);
            at = at + VertOff;
            if (std::isinf(at)) {
                overflow("the header's third line");
            }
            PecXY0(x, at, sMesto);
            printer().printLine(u"");
            yy = printer().verticalPosition();
        },
        [&](Line &l) { l.word("->").number("yy", yy); });
}

void Listar::PecatiNaslTablica(float x, const std::u16string &sText) {
    call(
        "PecatiNaslTablica", [&](Line &l) { l.number("x", x).text("sText", sText); },
        [&] {
            PecXY0(x, yy, sText);
            // No position is set for the underline; it goes where the printer stands after the
            // title.
            printer().printLine(kUnderline);
            yy = printer().verticalPosition();
        },
        [&](Line &l) { l.word("->").number("yy", yy); });
}

void Listar::PecatiRed(float x, const std::u16string &sText) {
    call(
        "PecatiRed", [&](Line &l) { l.number("x", x).text("sText", sText); },
        [&] {
            PecXY0(x, yy, sText);
            // This makes successive calls run down the page: if the printer stands at 24 after
            // this row, the next one starts at 24.
            yy = printer().verticalPosition();
        },
        [&](Line &l) { l.word("->").number("yy", yy); });
}

void Listar::PecatiLogo(const std::u16string &ImeNaLogo, float x, float y) {
    call(
        "PecatiLogo",
        [&](Line &l) { l.text("ImeNaLogo", ImeNaLogo).number("x", x).number("y", y); },
        [&] {
            refuseNul(ImeNaLogo, "the picture's file name");
            std::unique_ptr<platform::printer::Picture> picture = service_.loadPicture(ImeNaLogo);
            // drawPicture is given a reference, so a null picture must be replaced before it is
            // dereferenced.
            if (!picture) {
                picture = std::make_unique<platform::printer::EmptyPicture>();
            }
            printer().drawPicture(*picture, x, y);
        },
        done);
}

} // namespace listar
