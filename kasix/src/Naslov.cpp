// Receipt header text: command "+" with the line digit and the trimmed text.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Polinja.h"

#include <string>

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
            // The first character of the line number's decimal text, one code
            // lower: "0" for line 1 up to "5" for line 6.
            std::string broj = std::to_string(Redica);
            Text komanda = u"+";
            komanda += static_cast<char16_t>(broj[0] - 1);
            komanda += polinja::Trim(Naslov);
            return PratiKomanda(komanda, Rezultat, IzlezenStatus);
        });
}

} // namespace kasix
