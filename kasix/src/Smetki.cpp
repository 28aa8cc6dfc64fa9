// Receipt opening and closing, and the cash entry.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"
#include "Polinja.h"
#include "platform/failure.h"
#include "platform/settings.h"

#include <algorithm>
#include <string>

namespace kasix {
namespace {

// The operator password of the opening commands: the setting
// KASIX_OPERATOR_PASSWORD, read at each opening (an empty setting counts as
// not set), default 5823. Anything but four decimal digits fails before the
// command is built. The value is never put into an error text.
Text lozinkaNaOperator() {
    auto setting = platform::readSetting("KASIX_OPERATOR_PASSWORD");
    std::string lozinka = setting && !setting->empty() ? *setting : std::string("5823");
    if (!polinja::ValidnaLozinka(lozinka)) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The setting KASIX_OPERATOR_PASSWORD must be four decimal digits");
    }
    return Text(lozinka.begin(), lozinka.end());
}

} // namespace

bool Kasix::PocniSoKod(char16_t kod, Text &Rezultat, Text &IzlezenStatus) {
    return PratiKomanda(naredbi::Otvoranje(kod == u'U', lozinkaNaOperator()), Rezultat,
                        IzlezenStatus);
}

bool Kasix::PocniSmetka(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("PocniSmetka", dnevnik::kBezArgumenti,
                 [&] { return PocniSoKod(u'0', Rezultat, IzlezenStatus); });
}

bool Kasix::PocniStornoSmetka(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("PocniStornoSmetka", dnevnik::kBezArgumenti,
                 [&] { return PocniSoKod(u'U', Rezultat, IzlezenStatus); });
}

bool Kasix::ZatvaranjeNaSmetka(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("ZatvaranjeNaSmetka", dnevnik::kBezArgumenti,
                 [&] { return PratiKomanda(naredbi::Zatvoranje(false), Rezultat, IzlezenStatus); });
}

bool Kasix::ZatvaranjeNaStornoSmetka(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("ZatvaranjeNaStornoSmetka", dnevnik::kBezArgumenti,
                 [&] { return PratiKomanda(naredbi::Zatvoranje(true), Rezultat, IzlezenStatus); });
}

bool Kasix::VnesPari(float IznosPari, Text &Rezultat, Text &IzlezenStatus) {
    return Povik(
        "VnesPari", [&](supportlog::Line &l) { l.number("IznosPari", IznosPari); },
        [&] {
            const Text komanda =
                naredbi::VnesPari(polinja::FormatirajBroj(IznosPari, polinja::kIznos));
            return PratiKomanda(komanda, Rezultat, IzlezenStatus);
        });
}

} // namespace kasix
