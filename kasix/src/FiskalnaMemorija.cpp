// Fiscal-memory reports by dates ("O" short, "^" detailed) and by numbers
// ("_" short, "I" detailed), and the totals of a date range ("s" three times).
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"
#include "Polinja.h"
#include "Tekst.h"
#include "Tekstovi.h"

namespace kasix {

bool Kasix::FinIzvPoDatumi(char16_t kod, const Text &ddMMyy_Od, const Text &ddMMyy_Do,
                           Text &Rezultat, Text &IzlezenStatus) {
    if (ddMMyy_Od.size() > 6 || ddMMyy_Do.size() > 6) {
        return false;
    }
    return PratiKomanda(naredbi::FiskalenIzvestaj(kod, ddMMyy_Od, ddMMyy_Do), Rezultat,
                        IzlezenStatus);
}

bool Kasix::FinIzvPoBroevi(char16_t kod, const int32_t &Broj_Od, const int32_t &Broj_Do,
                           Text &Rezultat, Text &IzlezenStatus) {
    if (Broj_Od < 0 || Broj_Od > 9999 || Broj_Do < 0 || Broj_Do > 9999) {
        return false;
    }
    const int16_t sirina = 4;
    Text od = LNStr(Broj_Od, sirina);
    Text doBroj = LNStr(Broj_Do, sirina);
    return PratiKomanda(naredbi::FiskalenIzvestaj(kod, od, doBroj), Rezultat, IzlezenStatus);
}

namespace {

auto datumi(const Text &od, const Text &doo) {
    return [&od, &doo](supportlog::Line &l) { l.text("ddMMyy_Od", od).text("ddMMyy_Do", doo); };
}

auto broevi(const int32_t &od, const int32_t &doo) {
    return [&od, &doo](supportlog::Line &l) {
        l.number("Broj_Od", int64_t{od}).number("Broj_Do", int64_t{doo});
    };
}

} // namespace

bool Kasix::FinIzvPrnSkraten(const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                             Text &IzlezenStatus) {
    return Povik("FinIzvPrnSkraten", datumi(ddMMyy_Od, ddMMyy_Do), [&] {
        return FinIzvPoDatumi(u'O', ddMMyy_Od, ddMMyy_Do, Rezultat, IzlezenStatus);
    });
}

bool Kasix::FinIzvPrnDetalen(const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                             Text &IzlezenStatus) {
    return Povik("FinIzvPrnDetalen", datumi(ddMMyy_Od, ddMMyy_Do), [&] {
        return FinIzvPoDatumi(u'^', ddMMyy_Od, ddMMyy_Do, Rezultat, IzlezenStatus);
    });
}

bool Kasix::FinIzvPrnSkrSm(const int32_t &Broj_Od, const int32_t &Broj_Do, Text &Rezultat,
                           Text &IzlezenStatus) {
    return Povik("FinIzvPrnSkrSm", broevi(Broj_Od, Broj_Do),
                 [&] { return FinIzvPoBroevi(u'_', Broj_Od, Broj_Do, Rezultat, IzlezenStatus); });
}

bool Kasix::FinIzvPrnDetSm(const int32_t &Broj_Od, const int32_t &Broj_Do, Text &Rezultat,
                           Text &IzlezenStatus) {
    return Povik("FinIzvPrnDetSm", broevi(Broj_Od, Broj_Do),
                 [&] { return FinIzvPoBroevi(u'I', Broj_Od, Broj_Do, Rezultat, IzlezenStatus); });
}

Text Kasix::FinIzvEkran(const Text &ddMMyy_Od, const Text &ddMMyy_Do, float &VkProdA,
                        float &VkProdB, float &VkStornoA, float &VkStornoB, float &VkSmetki,
                        Text &Rezultat, Text &IzlezenStatus) {
    return Povik(
        "FinIzvEkran", datumi(ddMMyy_Od, ddMMyy_Do),
        [&] {
            return FinIzvEkranNaDatumi(ddMMyy_Od, ddMMyy_Do, VkProdA, VkProdB, VkStornoA, VkStornoB,
                                       VkSmetki, Rezultat, IzlezenStatus);
        },
        [&](supportlog::Line &l) {
            l.number("VkProdA", VkProdA).number("VkProdB", VkProdB).number("VkStornoA", VkStornoA);
            l.number("VkStornoB", VkStornoB).number("VkSmetki", VkSmetki);
        });
}

Text Kasix::FinIzvEkranNaDatumi(const Text &ddMMyy_Od, const Text &ddMMyy_Do, float &VkProdA,
                                float &VkProdB, float &VkStornoA, float &VkStornoB, float &VkSmetki,
                                Text &Rezultat, Text &IzlezenStatus) {
    if (ddMMyy_Od.size() > 6 || ddMMyy_Do.size() > 6) {
        return kPogresenDatum;
    }
    // Copies: the date texts may be the caller's answer texts as well.
    const Text od = ddMMyy_Od;
    const Text doDatum = ddMMyy_Do;
    auto pole = [&Rezultat](size_t pozicija) {
        return tekst::toSingle(tekst::ProcitajBroj(tekst::cutField(Rezultat, pozicija, 13)));
    };

    if (!PratiKomanda(naredbi::FiskalniVkupni(od, 4, doDatum), Rezultat, IzlezenStatus)) {
        return kGreskaVoKomunikacija;
    }
    float prodA = pole(1);
    float prodB = pole(15);
    VkProdA = prodA;
    VkProdB = prodB;

    Rezultat.clear();
    IzlezenStatus.clear();
    if (!PratiKomanda(naredbi::FiskalniVkupni(od, 11, doDatum), Rezultat, IzlezenStatus)) {
        return kGreskaVoKomunikacija;
    }
    float stornoA = pole(1);
    float stornoB = pole(15);
    VkStornoA = stornoA;
    VkStornoB = stornoB;

    Rezultat.clear();
    IzlezenStatus.clear();
    if (!PratiKomanda(naredbi::FiskalniVkupni(od, 14, doDatum), Rezultat, IzlezenStatus)) {
        return kGreskaVoKomunikacija;
    }
    VkSmetki = pole(1);
    return {};
}

} // namespace kasix
