// The command texts of the printer, built from fields that are already in the
// printer's form: number fields as the printer's number text, the tax group
// as its character. Pure functions; the automation class (32-bit floats
// converted at its boundary) and the typed layer (exact decimals) build every
// command here.
#pragma once

#include "kasix/Kasix.h"

#include <optional>

namespace kasix::naredbi {

// "0" (sale) or "U" (refund), then "1,<password>,1".
Text Otvoranje(bool storno, const Text &lozinka);
// "8" (sale) or "V" (refund).
Text Zatvoranje(bool storno);
// "F" and the amount.
Text VnesPari(const Text &iznos);

// An article line's fields.
struct RedNaSmetka {
    Text opis;                    // the description, split as the printer's two lines
    std::optional<Text> kolicina; // the quantity's number text; none: a quantity of 1
    Text cena;                    // the price's number text
    char16_t grupa = 0;           // the tax group's character
    bool marker = false;          // "@" in front of the group
};

// The two printed lines of a description: trimmed, split at the rightmost
// blank that leaves the first within its width (19 with a quantity, else
// 25), each cut to its width; `cut` says whether anything was not taken.
struct Parcinja {
    Text prv, vtor;
    bool cut = false;
};
Parcinja PodeliOpis(const Text &opis, bool soKolicina);

// "1", text 1, [LF, text 2], TAB, ["@"], group, "+", price, ["*", quantity].
Text Red(const RedNaSmetka &red);

// "5", message 1 (leading blanks removed, at most 25 characters), [LF,
// message 2 likewise: present when the caller's message 2 is not empty],
// TAB, then for a payment with a way: the way's text, "+" and the amount.
Text Plakanje(const Text &poraka1, const Text &poraka2, const Text *nacin, const Text *iznos);

// "+", the line's digit ("0" for line 1 ... "5" for line 6) and the trimmed
// text. `redica` is 1 to 6.
Text Naslov(int redica, const Text &naslov);

// "E2" (X) or "E1" (Z).
Text DnevenIzvestaj(bool soNuliranje);

// "=", the date, one blank, the time.
Text NamestiCasovnik(const Text &datum, const Text &vreme);

// A fiscal-memory report: the command code, the first bound, ",", the second.
Text FiskalenIzvestaj(char16_t kod, const Text &od, const Text &doo);
// The totals of a date range: "s", the first day, ",", the selector (4, 11 or
// 14), ",", the last day.
Text FiskalniVkupni(const Text &od, int selektor, const Text &doo);

} // namespace kasix::naredbi
