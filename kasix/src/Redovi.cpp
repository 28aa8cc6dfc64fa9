// Sale lines: command "1" with the description in at most two pieces, the tax
// group, the price and (when it is not 1) the quantity.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Polinja.h"

#include <cmath>

namespace kasix {

bool Kasix::PecatiRedSoMarker(bool marker, const Text &Opis, float Kolic, float Cena,
                              float ProcDanok, Text &Rezultat, Text &IzlezenStatus) {
    Text g = polinja::DanocnaGrupa(ProcDanok);
    Text p = polinja::FormatirajBroj(Cena, polinja::kIznos);

    // A quantity less than 0.0001 away from 1 (in either sign) counts as 1.
    float d = std::fabs(std::fabs(Kolic) - 1.0f);
    Text kolicina;
    int16_t sirina = 25;
    if (!(d < 0.0001f)) {
        kolicina =
            u"*" + polinja::Trim(polinja::FormatirajBroj(std::fabs(Kolic), polinja::kKolicina));
        sirina = 19;
    }

    Text tekst1, tekst2;
    polinja::PodeliTekst(Opis, tekst1, tekst2, sirina);
    tekst1 = tekst1.substr(0, static_cast<size_t>(sirina));
    tekst2 = tekst2.substr(0, 25);

    Text komanda = u"1" + tekst1;
    if (!tekst2.empty()) {
        komanda += u'\n';
        komanda += tekst2;
    }
    komanda += u'\t';
    if (marker) {
        komanda += u'@';
    }
    komanda += g;
    komanda += u'+';
    komanda += p;
    komanda += kolicina;
    return PratiKomanda(komanda, Rezultat, IzlezenStatus);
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
