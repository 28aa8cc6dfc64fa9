#include "StatusPoraki.h"

#include <array>

namespace kasix {
namespace {

// "5.2 Fisk.memorija e formatirana" answers to bit 2 (value 4), the bit its
// label names, like every other line of the table; bit 1 of byte 5 has no line.
constexpr std::array<StatusPoraka, 24> kPoraki{{
    {0, 0, u"0.0 Sintaksna greska "},
    {0, 1, u"0.1 Nevaliden kod na naredba"},
    {0, 2, u"0.2 Casovnikot ne e podesen"},
    {0, 4, u"0.4 Neispraven mehanizam na pecatenje"},
    {1, 0, u"1.0 Prepolnuvanje na polinja"},
    {1, 1, u"1.1 Nedozv.naredba vo tekoven rezim"},
    {1, 2, u"1.2 RAMOT e resetiran"},
    {1, 3, u"1.3 Otvorena storno smetka"},
    {1, 4, u"1.4 Narusuvanje na RAM"},
    {1, 5, u"1.5 Kapakot na printerot e otvoren"},
    {2, 0, u"2.0 Nema hartija"},
    {2, 1, u"2.1 Hartijata e pri kraj"},
    {2, 2, u"2.2 Nema hartija za kontr.lenta"},
    {2, 3, u"2.3 Otvorena fisk.ili storno smetka"},
    {2, 4, u"2.4 Kontrolnata lenta e pri kraj"},
    {4, 0, u"4.0 Greska pri zapis vo fisk.memorija"},
    {4, 2, u"4.2 Ako nema modul na fisk.memorija"},
    {4, 3, u"4.3 Mesto za pomalku od 40 fisk.zapisi"},
    {4, 4, u"4.4 Fiskalnata memorija e polna"},
    {5, 0, u"5.0 Fisk.memorija e READONLY"},
    {5, 2, u"5.2 Fisk.memorija e formatirana"},
    {5, 3, u"5.3 Printerot e fiskaliziran"},
    {5, 4, u"5.4 Zadadena e barem edna dan.stapka"},
    {5, 5, u"5.5 Seriskiot broj e programiran"},
}};

} // namespace

std::span<const StatusPoraka> statusPoraki() {
    return kPoraki;
}

} // namespace kasix
