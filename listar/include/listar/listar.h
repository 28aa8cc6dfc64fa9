// Listar: draft documents on an ordinary printer. A Listar object holds only
// its print cursor (xx, yy, in millimetres); the current printer, its settings
// and its open document belong to the printer service and are shared by every
// object on the thread. Each step asks the service for its current printer
// anew. A failing step throws platform::Failure and ends the method there;
// what was done before stays done. The Failure's code is one of the printer
// service's PrinterCode values (platform/printer.h: no printer, a refused
// value, a font or picture that cannot be used, output, spooler or drawing
// failures) or FailureCode::Overflow for a position that leaves the range of
// a 32-bit float; its description says what went wrong. Besides these only
// std::bad_alloc leaves a method.
//
// Support log: with the setting KASIX_LOG=<file> (read when the object is
// made) every method call writes one line into that file: the method, its
// arguments, its result or the printer service's failure code and text, the
// time taken (kasix/log.h).
#pragma once

#include "platform/printer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kasix::log {
class Log;
}

namespace listar {

class Listar {
public:
    explicit Listar(platform::printer::PrinterService &service);
    ~Listar();
    Listar(const Listar &) = delete;
    Listar &operator=(const Listar &) = delete;

    // The print cursor: xx horizontal (only ever reset by the component), yy
    // the y of the next table title or row. Both are plain read/write values.
    float xx = 0.0f;
    float yy = 0.0f;

    // Printer, page and cursor.
    void PostaviPrinter(const std::u16string &KojPrinter, int16_t KojaVisina, int16_t KojaSirina);
    void DodajProred(float VisPror);
    void SkokniRed();
    void NovaStrana();
    void PecXY0(float x, float y, const std::u16string &sText);
    void PostaviY(float y);
    void ZavrsiPrinter(float x, std::u16string &sVkIznos);
    void PozicijaPoX(float &xPos);
    void PozicijaPoY(float &yPos);

    // Fonts.
    void PostaviFont(const std::u16string &KojFont);
    void PostaviNeDraftFont(const std::u16string &ImeNaFont, int16_t GolFont);

    // Document blocks.
    void PecatiZaglavie(float x, float y, float VertOff, const std::u16string &sIme,
                        const std::u16string &sAdresa, const std::u16string &sMesto);
    void PecatiNaslTablica(float x, const std::u16string &sText);
    void PecatiRed(float x, const std::u16string &sText);
    void PecatiLogo(const std::u16string &ImeNaLogo, float x, float y);

private:
    platform::printer::Printer &printer() { return service_.currentPrinter(); }
    // Runs one method's body through the log (defined in listar.cpp).
    template <typename Arguments, typename Body, typename Results>
    void call(const char *method, Arguments &&arguments, Body &&body, Results &&results);

    platform::printer::PrinterService &service_;
    std::unique_ptr<kasix::log::Log> log_; // null when KASIX_LOG is not set
    int depth_ = 0;                        // calls in progress, when logging
};

} // namespace listar
