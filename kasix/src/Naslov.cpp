// Receipt header text: command "+" with the line digit and the trimmed text.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"

namespace kasix {

bool Kasix::PostNaslovSka(const Text &Naslov, const int16_t &Redica, Text &Rezultat,
                          Text &IzlezenStatus) {
    return Povik(
        "PostNaslovSka",
        [&](supportlog::Line &l) { l.text("Naslov", Naslov).number("Redica", int64_t{Redica}); },
        [&] {
            if (Redica < 1 || Redica > 6) {
                return false;
            }
            return PratiKomanda(naredbi::Naslov(Redica, Naslov), Rezultat, IzlezenStatus);
        });
}

} // namespace kasix
