// Payments: command "5" with up to two message lines, optionally the payment
// method and the amount.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Polinja.h"

namespace kasix {
namespace {

// The message lines; the layout follows the texts as passed, before trimming.
Text porakiNaPlakanje(const Text &Poraka1, const Text &Poraka2) {
    Text komanda = u"5" + polinja::TrimLevo(Poraka1).substr(0, 25);
    if (!Poraka2.empty()) {
        komanda += u'\n';
        komanda += polinja::TrimLevo(Poraka2).substr(0, 25);
    }
    komanda += u'\t';
    return komanda;
}

} // namespace

bool Kasix::PlakanjeNaSmetka(const Text &Poraka1, const Text &Poraka2, Text &Rezultat,
                             Text &IzlezenStatus) {
    return Povik(
        "PlakanjeNaSmetka",
        [&](supportlog::Line &l) { l.text("Poraka1", Poraka1).text("Poraka2", Poraka2); },
        [&] {
            Text komanda = porakiNaPlakanje(Poraka1, Poraka2);
            return PratiKomanda(komanda, Rezultat, IzlezenStatus);
        });
}

bool Kasix::PlakanjeNaSmetkaSoNacin(const Text &Poraka1, const Text &Poraka2, const Text &Nacin,
                                    const float &Iznos, Text &Rezultat, Text &IzlezenStatus) {
    return Povik(
        "PlakanjeNaSmetkaSoNacin",
        [&](supportlog::Line &l) {
            l.text("Poraka1", Poraka1)
                .text("Poraka2", Poraka2)
                .text("Nacin", Nacin)
                .number("Iznos", Iznos);
        },
        [&] {
            Text komanda = porakiNaPlakanje(Poraka1, Poraka2);
            Text iznos = polinja::FormatirajBroj(Iznos, polinja::kIznos);
            komanda += Nacin;
            komanda += u'+';
            komanda += iznos;
            return PratiKomanda(komanda, Rezultat, IzlezenStatus);
        });
}

} // namespace kasix
