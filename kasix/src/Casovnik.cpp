// The printer clock: read (">") and set ("=" date, blank, time).
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"
#include "Tekst.h"
#include "Tekstovi.h"
#include "platform/date.h"
#include "platform/failure.h"

#include <cmath>

namespace kasix {
namespace {

// The nearest 16-bit integer, halves to the even neighbour.
int16_t zaokruziInt16(double value) {
    // NaN needs its own test because it passes both comparisons. The bounds differ because halves
    // go to even: -32768.5 rounds to -32768 and fits, while 32767.5 would round to 32768.
    if (std::isnan(value) || value < -32768.5 || value >= 32767.5) {
        throw platform::Failure(platform::FailureCode::Overflow,
                                "The number is outside the 16-bit range");
    }
    double r = std::floor(value);
    double diff = value - r;
    // An odd floor moves up on a half: 2.5 gives 2, 3.5 gives 4. For a negative odd floor fmod
    // gives -1, hence the comparison with zero.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) {
        r += 1.0;
    }
    return static_cast<int16_t>(r);
}

// Positions count from 1; one past the end gives false, so short texts are rejected without being
// read out of bounds.
bool znakNa(const Text &t, size_t pozicija, char16_t znak) {
    return pozicija >= 1 && pozicija <= t.size() && t[pozicija - 1] == znak;
}

} // namespace

Text Kasix::Procitaj_DatumCas(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("Procitaj_DatumCas", dnevnik::kBezArgumenti, [&]() -> Text {
        if (!PratiKomanda(u">", Rezultat, IzlezenStatus)) {
            return kGreskaVoKomunikacija;
        }
        return Rezultat;
    });
}

bool Kasix::Namesti_DatumCas(const Text &ddMMyy, const Text &Vreme, Text &Rezultat,
                             Text &IzlezenStatus) {
    return Povik(
        "Namesti_DatumCas",
        [&](supportlog::Line &l) { l.text("ddMMyy", ddMMyy).text("Vreme", Vreme); },
        [&] { return NamestiDatumCas(ddMMyy, Vreme, Rezultat, IzlezenStatus); });
}

bool Kasix::NamestiDatumCas(const Text &ddMMyy, const Text &Vreme, Text &Rezultat,
                            Text &IzlezenStatus) {
    if (!znakNa(ddMMyy, 6, u'-') || !znakNa(ddMMyy, 3, u'-')) {
        return false;
    }
    if (ddMMyy.size() > 8) {
        return false;
    }
    if (!platform::isDate(ddMMyy)) {
        return false;
    }
    if (!znakNa(Vreme, 3, u':')) {
        return false;
    }
    int16_t cas = zaokruziInt16(tekst::ProcitajBroj(tekst::cutField(Vreme, 1, 2)));
    if (cas < 0 || cas > 23) {
        return false;
    }
    int16_t minuti = zaokruziInt16(tekst::ProcitajBroj(tekst::cutField(Vreme, 4, 2)));
    if (minuti < 0 || minuti > 59) {
        return false;
    }
    return PratiKomanda(naredbi::NamestiCasovnik(ddMMyy, Vreme), Rezultat, IzlezenStatus);
}

} // namespace kasix
