// Sale lines: command "1" with the description in at most two pieces, the tax
// group, the price and (when it is not 1) the quantity.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"
#include "Polinja.h"

#include <cmath>

namespace kasix {

bool Kasix::PecatiRedSoMarker(bool marker, const Text &Opis, float Kolic, float Cena,
                              float ProcDanok, Text &Rezultat, Text &IzlezenStatus) {
    // The 32-bit floats of the host become the printer's fields here, once.
    naredbi::RedNaSmetka red;
    red.grupa = polinja::DanocnaGrupa(ProcDanok, page());
    red.cena = polinja::FormatirajBroj(Cena, polinja::kIznos);
    // A quantity less than 0.0001 away from 1 (in either sign) counts as 1.
    const float d = std::fabs(std::fabs(Kolic) - 1.0f);
    if (!(d < 0.0001f)) {
        red.kolicina = polinja::Trim(polinja::FormatirajBroj(std::fabs(Kolic), polinja::kKolicina));
    }
    red.opis = Opis;
    red.marker = marker;
    return PratiKomanda(naredbi::Red(red), Rezultat, IzlezenStatus);
}

namespace {

void argumentiNaRed(supportlog::Line &l, const Text &Opis, float Kolic, float Cena,
                    float ProcDanok) {
    l.text("Opis", Opis).number("Kolic", Kolic).number("Cena", Cena).number("ProcDanok", ProcDanok);
}

} // namespace

bool Kasix::PecatiRed(const Text &Opis, float Kolic, float Cena, float ProcDanok, Text &Rezultat,
                      Text &IzlezenStatus) {
    return Povik(
        "PecatiRed", [&](supportlog::Line &l) { argumentiNaRed(l, Opis, Kolic, Cena, ProcDanok); },
        [&] {
            return PecatiRedSoMarker(false, Opis, Kolic, Cena, ProcDanok, Rezultat, IzlezenStatus);
        });
}

bool Kasix::PecatiRedMK(const Text &Opis, float Kolic, float Cena, float ProcDanok, Text &Rezultat,
                        Text &IzlezenStatus) {
    return Povik(
        "PecatiRedMK",
        [&](supportlog::Line &l) { argumentiNaRed(l, Opis, Kolic, Cena, ProcDanok); },
        [&] {
            return PecatiRedSoMarker(true, Opis, Kolic, Cena, ProcDanok, Rezultat, IzlezenStatus);
        });
}

} // namespace kasix
