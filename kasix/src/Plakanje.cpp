// Payments: command "5" with up to two message lines, optionally the payment
// method and the amount.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"
#include "Polinja.h"

namespace kasix {

// Sends the payment without method and amount by handing the builder two null pointers. Both
// methods here give Povik two lambdas, one that lists the arguments for the log and one that does
// the sending.
bool Kasix::PlakanjeNaSmetka(const Text &Poraka1, const Text &Poraka2, Text &Rezultat,
                             Text &IzlezenStatus) {
    return Povik(
        "PlakanjeNaSmetka",
        [&](supportlog::Line &l) { l.text("Poraka1", Poraka1).text("Poraka2", Poraka2); },
        [&] {
            return PratiKomanda(naredbi::Plakanje(Poraka1, Poraka2, nullptr, nullptr), Rezultat,
                                IzlezenStatus);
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
            // Formatting inside the action lambda means a NaN or infinite Iznos fails within
            // Povik's call. The local text must live until the builder returns, because its
            // address is passed on the next line.
            const Text iznos = polinja::FormatirajBroj(Iznos, polinja::kIznos);
            return PratiKomanda(naredbi::Plakanje(Poraka1, Poraka2, &Nacin, &iznos), Rezultat,
                                IzlezenStatus);
        });
}

} // namespace kasix
