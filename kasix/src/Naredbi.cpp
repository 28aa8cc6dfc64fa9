/*
 * Assembles printer commands as plain texts: a command character followed by its fields, joined
 * with the separators of that command. Amounts, dates and group characters go in exactly as given,
 * so callers must format and check them first. An article line passes through PodeliOpis before
 * Red joins its parts; the builders share no state and can be called in any order.
 */
#include "Naredbi.h"

#include "Polinja.h"
#include "kasix/protocol.h"

#include <string>

namespace kasix::naredbi {

Text Otvoranje(bool storno, const Text &lozinka) {
    Text komanda(1, storno ? u'U' : u'0');
    komanda += u"1,";
    komanda += lozinka;
    komanda += u",1";
    return komanda;
}

Text Zatvoranje(bool storno) {
    return storno ? u"V" : u"8";
}

Text VnesPari(const Text &iznos) {
    return u"F" + iznos;
}

Parcinja PodeliOpis(const Text &opis, bool soKolicina) {
    const size_t sirina =
        soKolicina ? protocol::kLineTextWidthWithQuantity : protocol::kLineTextWidth;
    Parcinja p;
    polinja::PodeliTekst(opis, p.prv, p.vtor, static_cast<int16_t>(sirina));
    // Must be computed before the two cuts below, which remove the excess it measures. With a
    // quantity, a first part left at 22 characters exceeds 19, so the flag is set and three
    // characters are dropped.
    p.cut = p.prv.size() > sirina || p.vtor.size() > protocol::kLineTextWidth;
    p.prv = p.prv.substr(0, sirina);
    p.vtor = p.vtor.substr(0, protocol::kLineTextWidth);
    return p;
}

Text Red(const RedNaSmetka &red) {
    const Parcinja p = PodeliOpis(red.opis, red.kolicina.has_value());
    Text komanda = u"1" + p.prv;
    if (!p.vtor.empty()) {
        komanda += u'\n';
        komanda += p.vtor;
    }
    komanda += u'\t';
    if (red.marker) {
        komanda += u'@';
    }
    komanda += red.grupa;
    komanda += u'+';
    komanda += red.cena;
    if (red.kolicina) {
        komanda += u'*';
        komanda += *red.kolicina;
    }
    return komanda;
}

Text Plakanje(const Text &poraka1, const Text &poraka2, const Text *nacin, const Text *iznos) {
    // The layout follows the texts as passed, before trimming.
    Text komanda = u"5" + polinja::TrimLevo(poraka1).substr(0, protocol::kMessageWidth);
    // Tests the text before trimming, so a message 2 made only of blanks still adds the line feed,
    // with nothing after it.
    if (!poraka2.empty()) {
        komanda += u'\n';
        komanda += polinja::TrimLevo(poraka2).substr(0, protocol::kMessageWidth);
    }
    komanda += u'\t';
    // Both pointers are needed; if either is null the command ends at the TAB.
    if (nacin != nullptr && iznos != nullptr) {
        komanda += *nacin;
        komanda += u'+';
        komanda += *iznos;
    }
    return komanda;
}

Text Naslov(int redica, const Text &naslov) {
    // The first character of the line number's decimal text, one code lower:
    // "0" for line 1 up to "5" for line 6.
    const std::string broj = std::to_string(redica);
    Text komanda = u"+";
    komanda += static_cast<char16_t>(broj[0] - 1);
    komanda += polinja::Trim(naslov);
    return komanda;
}

Text DnevenIzvestaj(bool soNuliranje) {
    return soNuliranje ? u"E1" : u"E2";
}

Text NamestiCasovnik(const Text &datum, const Text &vreme) {
    return u"=" + datum + u" " + vreme;
}

Text FiskalenIzvestaj(char16_t kod, const Text &od, const Text &doo) {
    return Text(1, kod) + od + u"," + doo;
}

Text FiskalniVkupni(const Text &od, int selektor, const Text &doo) {
    // Decimal digits are ASCII, so widening them one by one to 16-bit characters keeps their
    // values.
    const std::string s = std::to_string(selektor);
    return u"s" + od + u"," + Text(s.begin(), s.end()) + u"," + doo;
}

} // namespace kasix::naredbi
