// Daily reports: the X report ("E2"), the Z report ("E1") and the day's
// totals ("A", three 13-character fields at positions 1, 15 and 29).
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Naredbi.h"
#include "Tekst.h"
#include "Tekstovi.h"

namespace kasix {

bool Kasix::PecatiBezNuliranje(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("PecatiBezNuliranje", dnevnik::kBezArgumenti, [&] {
        return PratiKomanda(naredbi::DnevenIzvestaj(false), Rezultat, IzlezenStatus);
    });
}

bool Kasix::PecatiSoNuliranje(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("PecatiSoNuliranje", dnevnik::kBezArgumenti, [&] {
        return PratiKomanda(naredbi::DnevenIzvestaj(true), Rezultat, IzlezenStatus);
    });
}

Text Kasix::DnevenEkran(float &VkProd, float &VkProdA, float &VkProdB, Text &Rezultat,
                        Text &IzlezenStatus) {
    return Povik(
        "DnevenEkran", dnevnik::kBezArgumenti,
        [&]() -> Text {
            Rezultat.clear();
            IzlezenStatus.clear();
            if (!PratiKomanda(u"A", Rezultat, IzlezenStatus)) {
                return kGreskaVoKomunikacija;
            }
            // All three values are read before any is written, so a field that
            // cannot be converted leaves the caller's three numbers as they were.
            float prod = tekst::toSingle(tekst::ProcitajBroj(tekst::cutField(Rezultat, 1, 13)));
            float prodA = tekst::toSingle(tekst::ProcitajBroj(tekst::cutField(Rezultat, 15, 13)));
            float prodB = tekst::toSingle(tekst::ProcitajBroj(tekst::cutField(Rezultat, 29, 13)));
            VkProd = prod;
            VkProdA = prodA;
            VkProdB = prodB;
            return {};
        },
        [&](supportlog::Line &l) {
            l.number("VkProd", VkProd).number("VkProdA", VkProdA).number("VkProdB", VkProdB);
        });
}

} // namespace kasix
